{ The Pascal binding as a Free Pascal host uses it, in the floating-point
  state such hosts run with: the x87 at 64-bit precision and MXCSR with
  invalid, zero-divide and overflow unmasked (Free Pascal's own defaults,
  set here so that they hold whatever the run-time library does).  Each
  call must give the device's answer, raise nothing and leave that state
  as it was, sticky flags aside. }
program pascal_binding_test;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

uses
  AppareilFictif;

const
{$IFDEF CPU386}
  OtherLibrary = ' is a 64-bit Windows library; this process is 32-bit';
{$ELSE}{$IFDEF MSWINDOWS}
  OtherLibrary = ' is a 32-bit Windows library; this process is 64-bit';
{$ELSE}
  OtherLibrary = ' is a 32-bit Windows library; this process is 64-bit Linux';
{$ENDIF}{$ENDIF}
  HostControlWord = $1332;
  HostMXCSR = $1900;
  StickyFlags = $3F;
  QuietNaNBits: Int64 = $7FF8000000000000;
  MinusFivePointFiftyFive: Double = -5.55;
  MinusElevenPointOne: Double = -11.1;
  PointOne: Double = 0.1;
  Huge: Double = 1e300;
  Overflowing: Double = 1e39;

var
  Failures: Integer = 0;
  ControlWord: Word;
  MXCSR: LongWord;

procedure Fail(const What: AnsiString);
begin
  WriteLn('FAIL ', What);
  Inc(Failures);
end;

{ After every call: no exception was raised (the program would have
  stopped) and the host's state is as it was. }
procedure Check(Ok: Boolean; const What: AnsiString);
begin
  if not Ok then Fail(What);
  if Get8087CW <> ControlWord then Fail(What + ': x87 control word changed');
  if GetMXCSR and not StickyFlags <> MXCSR then Fail(What + ': MXCSR changed');
end;

function Bits(X: Double): Int64;
begin
  Move(X, Result, SizeOf(Result));
end;

function SameReal(X, Y: Double): Boolean;
begin
  Result := Bits(X) = Bits(Y);
end;

function NaN: Double;
begin
  Move(QuietNaNBits, Result, SizeOf(Result));
end;

function Win1252(const Bytes: AnsiString): UnicodeString;
begin
  Result := DeviceText(PAnsiChar(Bytes));
end;

var
  Name: UnicodeString;
begin
  Set8087CW(HostControlWord);
  SetMXCSR(HostMXCSR);
  ControlWord := Get8087CW;
  MXCSR := GetMXCSR and not StickyFlags;

  { The texts, read as Windows-1252. }
  Check(DeviceText(stdtitre) = 'Appareil fictif', 'stdtitre');
  Name := DeviceText(stdnea(0));
  Check((Length(Name) = 19) and (Ord(Name[5]) = $E9) and (Copy(Name, 7, 13) = ' analogique 0'), 'stdnea(0)');
  Name := Win1252(#$80#$8D#$9F#$A0#$FF);
  Check((Length(Name) = 5) and (Ord(Name[1]) = $20AC) and (Ord(Name[2]) = $8D) and (Ord(Name[3]) = $178)
        and (Ord(Name[4]) = $A0) and (Ord(Name[5]) = $FF), 'DeviceText of the high bytes');
  Check(DeviceText(nil) = '', 'DeviceText(nil)');
  Check(DeviceText(_cnsbstr('3')) = 'Relais 3', '_cnsbstr(3)');

  { Integers and reals, both families. }
  Check(stdea(1) = 3, 'stdea(1)');
  Check(_cea(2) = 6, '_cea(2)');
  Check(SameReal(stdead(1), MinusFivePointFiftyFive), 'stdead(1)');
  Check(SameReal(_cead(2), MinusElevenPointOne), '_cead(2)');
  Check(SameReal(stdeadouble(1.7), MinusFivePointFiftyFive), 'stdeadouble(1.7)');
  Check(stdsa(0, 5) = 5, 'stdsa(0, 5)');
  Check(_crsa(0) = 5, '_crsa(0)');
  Check(SameReal(stdsad(0, PointOne), PointOne), 'stdsad(0, 0.1)');
  Check(SameReal(_crsad(0), PointOne), '_crsad(0)');
  Check(SameReal(stdsbdouble(2, 1), 1), 'stdsbdouble(2, 1)');
  Check(_crsb(2) = 1, '_crsb(2)');

  { What would trap in a careless library: a channel that saturates or is
    not a number, a value that overflows binary32 or a text whose value
    overflows or underflows. }
  Check(SameReal(stdeadouble(Huge), -777), 'stdeadouble(1e300)');
  Check(SameReal(_ceadouble(NaN), 0), '_ceadouble(NaN)');
  Check(SameReal(stdebdouble(NaN), 0), 'stdebdouble(NaN)');
  Check(SameReal(stdsadouble(Overflowing, 1), -777), 'stdsadouble(1e39, 1)');
  Check(SameReal(_csbdouble(3, Overflowing), 2147483647), '_csbdouble(3, 1e39)');
  Check(SameReal(stdsadouble(0, Overflowing), Overflowing), 'stdsadouble(0, 1e39)');
  Check(stdsadstr('0', '0.25') = '0.250000', 'stdsadstr(0, 0.25)');
  Check(_csadstr('0', '1e39') = 'inf', '_csadstr(0, 1e39)');
  Check(stdsadstr('0', '-1e39') = '-inf', 'stdsadstr(0, -1e39)');
  Check(stdsadstr('0', '2,5') = '2.000000', 'stdsadstr(0, 2,5)');
  Check(_csadstr('0', '1e-400') = '0.000000', '_csadstr(0, 1e-400)');
  Check(_ceadstr('1e400') = '-777.000000', '_ceadstr(1e400)');
  Check(stdsbstr('1e300', '1') = '1.000000', 'stdsbstr(1e300, 1)');

  { The library files given, this target's and one of another bitness or
    platform: only the other is said to be so, in the sentence. }
  Check(ParamCount = 2, 'two library files as arguments');
  Check(LibraryMismatch(ParamStr(1)) = '', 'LibraryMismatch of ' + ParamStr(1));
  Check(LibraryMismatch(ParamStr(2)) = ParamStr(2) + OtherLibrary, 'LibraryMismatch of ' + ParamStr(2) + ': '
        + LibraryMismatch(ParamStr(2)));
  Check(LibraryMismatch(ParamStr(2) + '.none') = '', 'LibraryMismatch of no file');

  WriteLn('Pascal binding: ', Failures, ' failure(s)');
  Halt(Ord(Failures <> 0));
end.
