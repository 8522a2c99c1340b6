' SPDX-License-Identifier: MIT
' BRELVON.Stage from VBScript, run by Wine's cscript against stage-sim on COM1 (scripts/test-wine.sh).
' cscript exits 0 and prints nothing on an uncaught error: every call is trapped here, and the
' script ends with WScript.Quit 1 unless every check passed.
Option Explicit
Dim passed, failed, s, r
passed = 0 : failed = 0

Sub Check(ok, what)
    If ok Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAILED: " & what
    End If
End Sub

'A statement whose call raised is skipped, its check with it: the error must still be there.
Sub NoErrorSoFar(where)
    Check Err.Number = 0, "no unexpected error up to " & where & ": " & Err.Description
End Sub

' Every statement runs on: a failed call leaves its error in Err, which the checks read.
On Error Resume Next

Err.Clear
Set s = CreateObject("BRELVON.Stage")
Check Err.Number = 0, "CreateObject(""BRELVON.Stage""): " & Err.Description
If Err.Number <> 0 Then
    WScript.Echo passed & " passed, " & failed & " failed"
    WScript.Quit 1
End If

Check s.Xspeed = 5000 And s.Yspeed = 5000, "the speeds start at 5000"
s.Xspeed = 2.5 : Check s.Xspeed = 2, "2.5 into 16 bits rounds half to even"
s.Xspeed = 3.5 : Check s.Xspeed = 4, "3.5 into 16 bits rounds half to even"
s.Xpos = "12.5" : Check s.Xpos = 12.5, "text to double"
NoErrorSoFar "the conversions"
Err.Clear : s.Yspeed = "fast"
Check Err.Number = 13, "text into 16 bits: type mismatch (" & Err.Number & ")"
Err.Clear : s.Yspeed = 40000
Check Err.Number = 6, "40000 into 16 bits: overflow (" & Err.Number & ")"
Err.Clear
s.Xspeed = 5000

NoErrorSoFar "the errors of conversion"
r = s.RefreshPos()
Check InStr(Err.Description, "Operation valid only when the port is open") > 0, _
      "RefreshPos on a closed port raises its description: " & Err.Description
Err.Clear

Check s.Connect(1) = False, "Connect(1) with the default settings: " & s.ErrorMsg
Check s.SetCurPosAs(100, -50) = False, "SetCurPosAs"
Check s.RefreshPos() = False And s.Xpos = 100 And s.Ypos = -50, "RefreshPos reads the position"
Check s.Move() = False, "Move with every argument omitted"
Check s.StopMove() = False, "StopMove"
s.Xspeed = 20000 : s.Yspeed = 20000
Check s.MoveDist(250, 125) = False, "a waited MoveDist: " & s.ErrorMsg
Check s.MoveDist(-1000000, 0) = True And _
      s.ErrorMsg = "MoveDist -Stage hit end switch, requested position was outside the allowed area!", _
      "the end switch message: " & s.ErrorMsg
Check s.Disconnect() = False, "Disconnect"
Set s = Nothing
NoErrorSoFar "the commands"

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
