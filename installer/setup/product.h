// The product's fixed identity.
#pragma once

// Fixed names from which setup builds its paths, registry entries and window lookups. Writing,
// finding and removing an installation go through the same constants, so a changed value no longer
// matches what an earlier release left on the machine.
inline constexpr char productName[] = "Meterlyn";
inline constexpr char appExeName[] = "Meterlyn.exe";
inline constexpr char uninstallerName[] = "卸载.exe";
inline constexpr char shortcutName[] = "Meterlyn.lnk";
// The release's version text, from the build's one version setting (setup/version.cpp).
extern const char productVersion[];
inline constexpr char uninstallKeyPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MeterlynUsage";
inline constexpr char runKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Has to equal the name the auto-start value is stored under, or clearAutoStart finds nothing to
// delete.
inline constexpr char autoRunValueName[] = "MeterlynUsage";
inline constexpr char publisherName[] = "Ostrel-Team";
inline constexpr char settingsFolderName[] = "Glancebar";
inline constexpr const char* appWindowClasses[] = {"Glancebar", "GlancebarDash", "GlancebarPanel"};
inline constexpr char processNamePrefix[] = "meterlyn";
inline constexpr char wizardClassName[] = "MeterlynSetupWizard";
inline constexpr char installerTitle[] = "Meterlyn 安装程序";
inline constexpr char uninstallerTitle[] = "Meterlyn 卸载程序";
