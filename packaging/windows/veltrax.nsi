; veltrax-setup.exe: installs Veltrax for the user who runs it, without
; administrator rights, into %LOCALAPPDATA%\Programs\Veltrax (a folder no
; other account may write), with a Start-menu shortcut and an entry in the
; system's list of installed programs. Built from the program folder of
; veltrax-win32.zip:
;
;   makensis -DVERSION=2.0.0 -DPROGRAM_FOLDER=build-win/package/Veltrax
;            -DICON=src/platform/win32/icons/enabled.ico
;            -DOUTFILE=build-win/veltrax-setup.exe packaging/windows/veltrax.nsi
;
; veltrax-setup.exe /S installs without a question; uninstall.exe /S removes
; the program and keeps the user's whitelist, log and settings, which
; uninstall.exe /S /REMOVEDATA removes too (the uninstaller offers the same).

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrax"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SETTINGS_KEY "Software\Veltrax"
!define PUBLISHER "The Veltrax project"
; Where each browser looks for a native-messaging host of this user's.
!define HOST "veltrax_bridge"
!define CHROME_HOSTS "Software\Google\Chrome\NativeMessagingHosts"
!define EDGE_HOSTS "Software\Microsoft\Edge\NativeMessagingHosts"
!define CHROMIUM_HOSTS "Software\Chromium\NativeMessagingHosts"
!define FIREFOX_HOSTS "Software\Mozilla\NativeMessagingHosts"

Name "Veltrax"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Veltrax"
; An upgrade goes where the earlier version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Veltrax"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Veltrax setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\veltrax.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Veltrax now"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Ends a running Veltrax the way Exit does (WM_CLOSE: it stores its
; whitelist and total first) and waits for its process to end, so that its
; files can be replaced or removed. There is one copy per user; a few tries
; cover one that was starting meanwhile.
!macro CLOSE_VELTRAX UN
Function ${UN}closeVeltrax
    StrCpy $R1 0
    ${Do}
        FindWindow $R0 "VeltraxMain"
        ${If} $R0 == 0
            Return
        ${EndIf}
        System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R2)'
        ; SYNCHRONIZE: enough to wait for its end.
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R2) p .R3'
        SendMessage $R0 ${WM_CLOSE} 0 0 /TIMEOUT=10000
        ${If} $R3 P<> 0
            System::Call 'kernel32::WaitForSingleObject(p R3, i 10000)'
            System::Call 'kernel32::CloseHandle(p R3)'
        ${Else}
            Sleep 1000
        ${EndIf}
        IntOp $R1 $R1 + 1
    ${LoopUntil} $R1 >= 3
    FindWindow $R0 "VeltraxMain"
    ${If} $R0 != 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "Veltrax is still running. Exit it from its tray menu, then try again." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_VELTRAX ""
!insertmacro CLOSE_VELTRAX "un."

!macro REMOVE_HOST KEY KIND
    ReadRegStr $0 HKCU "${KEY}\${HOST}" ""
    ${If} $0 == "$INSTDIR\veltrax_bridge-${KIND}.json"
        DeleteRegKey HKCU "${KEY}\${HOST}"
    ${EndIf}
!macroend

Section "Veltrax" SecProgram
    SectionIn RO
    Call closeVeltrax
    SetOutPath "$INSTDIR"
    ; The program's own files only: the user's Whitelst.txt stays as it is.
    File "${PROGRAM_FOLDER}/veltrax.exe"
    File "${PROGRAM_FOLDER}/veltrax-settings.exe"
    File "${PROGRAM_FOLDER}/Utopia Minimize.wav"
    File "${PROGRAM_FOLDER}/README.txt"
    ; A browser may be running the bridge of an earlier version: it is
    ; replaced once that browser lets it go.
    SetOverwrite try
    File "${PROGRAM_FOLDER}/veltrax-bridge.exe"
    SetOverwrite on
    File "${PROGRAM_FOLDER}/veltrax_bridge-chromium.json"
    File "${PROGRAM_FOLDER}/veltrax_bridge-firefox.json"
    SetOutPath "$INSTDIR\extension"
    File /r "${PROGRAM_FOLDER}/extension/*"
    SetOutPath "$INSTDIR"
    ; The browsers find the bridge through these, for this user alone.
    WriteRegStr HKCU "${CHROME_HOSTS}\${HOST}" "" "$INSTDIR\veltrax_bridge-chromium.json"
    WriteRegStr HKCU "${EDGE_HOSTS}\${HOST}" "" "$INSTDIR\veltrax_bridge-chromium.json"
    WriteRegStr HKCU "${CHROMIUM_HOSTS}\${HOST}" "" "$INSTDIR\veltrax_bridge-chromium.json"
    WriteRegStr HKCU "${FIREFOX_HOSTS}\${HOST}" "" "$INSTDIR\veltrax_bridge-firefox.json"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Veltrax.lnk" "$INSTDIR\veltrax.exe" "" "$INSTDIR\veltrax.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Veltrax"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\veltrax.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Veltrax" UnProgram
    SectionIn RO
    Call un.closeVeltrax
    ; Its process may hold the program's file a moment after it ended.
    StrCpy $R1 0
    ${Do}
        ClearErrors
        Delete "$INSTDIR\veltrax.exe"
        ${IfNot} ${Errors}
            ${Break}
        ${EndIf}
        Sleep 200
        IntOp $R1 $R1 + 1
    ${LoopUntil} $R1 >= 25
    Delete "$INSTDIR\veltrax-settings.exe"
    Delete "$INSTDIR\Utopia Minimize.wav"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\veltrax-bridge.exe"
    Delete "$INSTDIR\veltrax_bridge-chromium.json"
    Delete "$INSTDIR\veltrax_bridge-firefox.json"
    RMDir /r "$INSTDIR\extension"
    ; The browsers' entries, when they name this copy's manifests.
    !insertmacro REMOVE_HOST "${CHROME_HOSTS}" "chromium"
    !insertmacro REMOVE_HOST "${EDGE_HOSTS}" "chromium"
    !insertmacro REMOVE_HOST "${CHROMIUM_HOSTS}" "chromium"
    !insertmacro REMOVE_HOST "${FIREFOX_HOSTS}" "firefox"
    Delete "$SMPROGRAMS\Veltrax.lnk"
    ; "Run on Startup", when it starts this copy.
    ReadRegStr $0 HKCU "${RUN_KEY}" "Veltrax"
    ${If} $0 == "$INSTDIR\veltrax.exe"
    ${OrIf} $0 == '"$INSTDIR\veltrax.exe"'
        DeleteRegValue HKCU "${RUN_KEY}" "Veltrax"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    Delete "$INSTDIR\uninstall.exe"
    ; Stays while the user's whitelist is in it.
    RMDir "$INSTDIR"
SectionEnd

Section /o "un.Also remove my whitelist, activity log and settings" UnData
    Delete "$INSTDIR\Whitelst.txt"
    RMDir "$INSTDIR"
    Delete "$LOCALAPPDATA\Veltrax\Whitelst.txt"
    Delete "$LOCALAPPDATA\Veltrax\Veltrax.Log"
    RMDir "$LOCALAPPDATA\Veltrax"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVEDATA" $1
    ${IfNot} ${Errors}
        SectionSetFlags ${UnData} ${SF_SELECTED}
    ${EndIf}
FunctionEnd
