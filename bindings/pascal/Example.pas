{ A short host of the device: its title, an input, a write read back.
  fpc Example.pas (with -Fl/path/to/lib on Linux) }
program Example;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

uses
  {$IFDEF UNIX}cwstring,{$ENDIF}  { Free Pascal's Unicode text on Unix }
  AppareilFictif;

{$IFDEF MSWINDOWS}
{ The console's code page, from kernel32 (as the Windows unit has them). }
function GetConsoleOutputCP: LongWord; stdcall; external 'kernel32.dll';
function SetConsoleOutputCP(CodePage: LongWord): LongBool; stdcall; external 'kernel32.dll';

var
  ConsolePage: LongWord;
{$ENDIF}
begin
  { The text in UTF-8; a Windows console reads it in its code page, which
    is set to UTF-8 while the example runs. }
  {$IFDEF FPC}SetTextCodePage(Output, CP_UTF8);{$ENDIF}
  {$IFDEF MSWINDOWS}
  ConsolePage := GetConsoleOutputCP;
  SetConsoleOutputCP(65001);  { UTF-8 }
  {$ENDIF}
  WriteLn(DeviceText(stdtitre));
  WriteLn(DeviceText(stdnea(2)), ' ', stdead(2):0:1);
  WriteLn(DeviceText(stdsadstr('0', '16777217')), ' ', _crsad(0):0:0);
  {$IFDEF MSWINDOWS}
  Flush(Output);
  if ConsolePage <> 0 then SetConsoleOutputCP(ConsolePage);
  {$ENDIF}
end.
