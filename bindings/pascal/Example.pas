{ A short host of the device: its title, an input, a write read back.
  fpc Example.pas (with -Fl/path/to/lib on Linux) }
program Example;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

uses
  {$IFDEF UNIX}cwstring,{$ENDIF}  { Free Pascal's Unicode text on Unix }
  AppareilFictif;

begin
  {$IFDEF FPC}SetTextCodePage(Output, CP_UTF8);{$ENDIF}
  WriteLn(DeviceText(stdtitre));
  WriteLn(DeviceText(stdnea(2)), ' ', stdead(2):0:1);
  WriteLn(DeviceText(stdsadstr('0', '16777217')), ' ', _crsad(0):0:0);
end.
