// A short host of the device: its title, an input, a write read back.
using System;

static class Example
{
    static void Main()
    {
        Console.OutputEncoding = new System.Text.UTF8Encoding(false);  // no byte order mark
        Console.WriteLine(AppareilFictif.Text(AppareilFictif.stdtitre()));
        Console.WriteLine(AppareilFictif.Text(AppareilFictif.stdnea(2)) + " " +
                          AppareilFictif.stdead(2).ToString("R", System.Globalization.CultureInfo.InvariantCulture));
        string shown = AppareilFictif.Text(AppareilFictif.stdsadstr("0", "16777217"));
        Console.WriteLine(shown + " " + AppareilFictif._crsad(0).ToString("R", System.Globalization.CultureInfo.InvariantCulture));
    }
}
