' SPDX-License-Identifier: MIT
' Creates BRELVON.Stage by its identifier, as a lab's script does after the installer ran.
' Exits 0 and prints "created" when the object came, 1 otherwise.
On Error Resume Next
Set stage = CreateObject("BRELVON.Stage")
If Err.Number <> 0 Or Not IsObject(stage) Then
    WScript.Echo "CreateObject(""BRELVON.Stage"") failed: " & Hex(Err.Number) & " " & Err.Description
    WScript.Quit 1
End If
WScript.Echo "created"
WScript.Quit 0
