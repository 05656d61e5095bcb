Attribute VB_Name = "Example"
' A short host of the device, with the AppareilFictif module: its title, an
' input, a write read back, in the Immediate window.
Sub ShowDevice()
    Debug.Print DeviceText(stdtitre())
    Debug.Print DeviceText(stdnea(2)), stdead(2)
    Debug.Print DeviceText(stdsadstr("0", "16777217")), stdrsad(0)
End Sub
