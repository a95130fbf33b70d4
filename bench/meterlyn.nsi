; The same job as MeterlynSetup.exe, done the way an NSIS user would write it: per-user folder, the
; application, an uninstaller, Start-menu and desktop shortcuts, the uninstall entry, no compression.
; makensis /DPAYLOAD=path\Meterlyn.exe /DOUTFILE=path\nsis-setup.exe meterlyn.nsi
Unicode true
Target amd64-unicode
SetCompress off
RequestExecutionLevel user
Name "Meterlyn"
Caption "Meterlyn Setup"
UninstallCaption "Meterlyn Uninstall"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Meterlyn"
XPStyle on

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MeterlynUsage"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Meterlyn"
    SetOutPath "$INSTDIR"
    File "/oname=Meterlyn.exe" "${PAYLOAD}"
    WriteUninstaller "$INSTDIR\卸载.exe"
    CreateDirectory "$SMPROGRAMS"
    CreateShortCut "$SMPROGRAMS\Meterlyn.lnk" "$INSTDIR\Meterlyn.exe" "" "$INSTDIR\Meterlyn.exe" 0
    CreateShortCut "$DESKTOP\Meterlyn.lnk" "$INSTDIR\Meterlyn.exe" "" "$INSTDIR\Meterlyn.exe" 0
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Meterlyn"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Meterlyn.exe,0"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Ostrel-Team"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\卸载.exe"'
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "1.2.22"
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" 6746
SectionEnd

Section "Uninstall"
    ExecWait 'taskkill /F /IM Meterlyn.exe'
    Delete "$SMPROGRAMS\Meterlyn.lnk"
    Delete "$DESKTOP\Meterlyn.lnk"
    RMDir /r "$APPDATA\Glancebar"
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "MeterlynUsage"
    DeleteRegKey HKCU "${UNINST_KEY}"
    Delete "$INSTDIR\Meterlyn.exe"
    Delete "$INSTDIR\卸载.exe"
    RMDir "$INSTDIR"
SectionEnd
