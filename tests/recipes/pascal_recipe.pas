{ The Free Pascal recipe, run against the built library. On 32-bit Windows
  declare the std names stdcall and the _c names cdecl; elsewhere both are
  cdecl, the platform's one convention. }
program pascal_recipe;

{$IFDEF WINDOWS}{$IFDEF CPU386}{$DEFINE STDCALL_NAMES}{$ENDIF}{$ENDIF}

const
{$IFDEF WINDOWS}
  Device = 'appareil_fictif.dll';
{$ELSE}
  Device = 'appareil_fictif';
{$ENDIF}

function stdea(channel: longint): longint;
  {$IFDEF STDCALL_NAMES}stdcall{$ELSE}cdecl{$ENDIF}; external Device name 'stdea';
function stdead(channel: longint): double;
  {$IFDEF STDCALL_NAMES}stdcall{$ELSE}cdecl{$ENDIF}; external Device name 'stdead';
function stdsadstr(channel, value: PAnsiChar): PAnsiChar;
  {$IFDEF STDCALL_NAMES}stdcall{$ELSE}cdecl{$ENDIF}; external Device name 'stdsadstr';
function _crsad(channel: longint): double; cdecl; external Device name '_crsad';
function _cnsb(channel: longint): PAnsiChar; cdecl; external Device name '_cnsb';

var
  failures: integer = 0;
begin
  if stdea(2) <> 6 then inc(failures);
  if abs(stdead(1) + 5.55) > 1e-12 then inc(failures);
  if stdsadstr('0', '0.25') <> '0.250000' then inc(failures);
  if _crsad(0) <> 0.25 then inc(failures);
  if _cnsb(3) <> 'Relais 3' then inc(failures);
  writeln('pascal recipe: ', failures, ' failure(s)');
  halt(ord(failures <> 0));
end.
