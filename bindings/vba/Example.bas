Attribute VB_Name = "Example"
' A short host of the device, with the AppareilFictif module: its title, an
' input, a write read back, in the Immediate window.
Sub ShowDevice()
    Debug.Print stdtitre()
    Debug.Print stdnea(2), stdead(2)
    Debug.Print stdsadstr("0", "16777217"), stdrsad(0)
End Sub
