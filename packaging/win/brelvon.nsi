; SPDX-License-Identifier: MIT
; The Windows installer: BRELVON.dll for 64-bit and 32-bit callers, each beside its regsvr32.exe
; (and the operator program, once it is built), registered with the system's matching regsvr32.
; Built by scripts/build-windows.sh, which defines:
;   VERSION_NSH  the version.nsh of the build tree (the project's version)
;   DIST         the folder with x64\ and x86\
;   FILES        the folder with LICENSE.txt and README-Windows.txt
;   OUTFILE      the installer to write
; A 32-bit installer, so that it runs on either Windows; "/S" installs and uninstalls silently.
Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "${VERSION_NSH}"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BRELVON"
!define SHORTCUT "$SMPROGRAMS\Test_BRELVON.lnk"

Name "BRELVON ${BRELVON_VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\BRELVON"
BrandingText "BRELVON ${BRELVON_VERSION}"

VIProductVersion "${BRELVON_VERSION_NUMBERS}"
VIAddVersionKey "ProductName" "BRELVON"
VIAddVersionKey "ProductVersion" "${BRELVON_VERSION}"
VIAddVersionKey "FileVersion" "${BRELVON_VERSION}"
VIAddVersionKey "FileDescription" "BRELVON ${BRELVON_VERSION} setup"
VIAddVersionKey "LegalCopyright" "MIT licence"

!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Per machine: the Start menu of all users, and the registry's native view on 64-bit Windows.
!macro MachineWide
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

; Runs regsvr32 ARGS on the DLL of ARCH (x64 or x86) and leaves its exit status in $0. The
; 64-bit DLL needs the 64-bit tool: from this 32-bit process System32 is only reached with the
; file-system redirection off. With it on, System32 is the 32-bit tool's SysWOW64.
!macro Regsvr32 ARCH ARGS
  ${If} "${ARCH}" == "x64"
    ${DisableX64FSRedirection}
  ${EndIf}
  ExecWait '"$SYSDIR\regsvr32.exe" ${ARGS} "$INSTDIR\${ARCH}\BRELVON.dll"' $0
  ${If} "${ARCH}" == "x64"
    ${EnableX64FSRedirection}
  ${EndIf}
!macroend

!macro Register ARCH
  DetailPrint "Registering the ${ARCH} BRELVON.dll"
  !insertmacro Regsvr32 ${ARCH} "/s"
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "The ${ARCH} BRELVON.dll could not be registered \
        (regsvr32 exit status $0). Run $INSTDIR\uninstall.exe to remove what was installed." \
        /SD IDOK
    Abort
  ${EndIf}
!macroend

!macro Architecture ARCH
  SetOutPath "$INSTDIR\${ARCH}"
  File "${DIST}\${ARCH}\BRELVON.dll"
  File "${DIST}\${ARCH}\regsvr32.exe"
  !if /FileExists "${DIST}\${ARCH}\Test_BRELVON.exe"
    File "${DIST}\${ARCH}\Test_BRELVON.exe"
  !endif
!macroend

Function .onInit
  !insertmacro MachineWide
FunctionEnd

Function un.onInit
  !insertmacro MachineWide
FunctionEnd

Section "BRELVON"
  SetOutPath "$INSTDIR"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\README-Windows.txt"
  ${If} ${RunningX64}
    !insertmacro Architecture x64
  ${EndIf}
  !insertmacro Architecture x86
  ; First the uninstaller and its entry: a failed registration below leaves a removable install.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "BRELVON ${BRELVON_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${BRELVON_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1

  ${If} ${RunningX64}
    !insertmacro Register x64
  ${EndIf}
  !insertmacro Register x86

  ; The operator program of the machine's own architecture, when this build has one.
  !if /FileExists "${DIST}\x86\Test_BRELVON.exe"
    ; The shortcut's working folder is the output folder.
    ${If} ${RunningX64}
      SetOutPath "$INSTDIR\x64"
      CreateShortcut "${SHORTCUT}" "$INSTDIR\x64\Test_BRELVON.exe"
    ${Else}
      SetOutPath "$INSTDIR\x86"
      CreateShortcut "${SHORTCUT}" "$INSTDIR\x86\Test_BRELVON.exe"
    ${EndIf}
  !endif
SectionEnd

; Only what the installer put there: a folder chosen with /D= may hold other files.
!macro RemoveArchitecture ARCH
  Delete "$INSTDIR\${ARCH}\BRELVON.dll"
  Delete "$INSTDIR\${ARCH}\regsvr32.exe"
  Delete "$INSTDIR\${ARCH}\Test_BRELVON.exe"
  RMDir "$INSTDIR\${ARCH}"
!macroend

Section "Uninstall"
  ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\x64\BRELVON.dll"
    DetailPrint "Unregistering the x64 BRELVON.dll"
    !insertmacro Regsvr32 x64 "/u /s"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\x86\BRELVON.dll"
    DetailPrint "Unregistering the x86 BRELVON.dll"
    !insertmacro Regsvr32 x86 "/u /s"
  ${EndIf}
  Delete "${SHORTCUT}"
  !insertmacro RemoveArchitecture x64
  !insertmacro RemoveArchitecture x86
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README-Windows.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
