#include "setup/registry.h"
#include "setup/locations.h"
#include "setup/payload.h"
#include "setup/product.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "wizard/state.h"

LSTATUS setRegSZ(HKEY key, const std::string& name, const std::string& text) {
    std::wstring data = toWide(text);
    // REG_SZ data counts its terminating null: "1.2" is (3 + 1) * 2 = 8 bytes.
    return w32::RegSetValueExW(key, utf16Ptr(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               DWORD((data.size() + 1) * sizeof(wchar_t)));
}

void setRegDW(HKEY key, const std::string& name, uint32_t value) {
    DWORD v = value;
    w32::RegSetValueExW(key, utf16Ptr(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

// Adding 1023 first rounds up: 1 and 1024 bytes give 1, 1025 gives 2, 0 stays 0.
uint32_t kib(unsigned long long bytes) { return uint32_t((bytes + 1023) / 1024); }

std::string writeUninstallReg(const std::string& installDir) {
    KeyHolder key;
    DWORD disposition = 0;
    LSTATUS rc = w32::RegCreateKeyExW(HKEY_CURRENT_USER, utf16Ptr(uninstallKeyPath), 0, nullptr, 0, KEY_WRITE,
                                      nullptr, key.out(), &disposition);
    if (rc != ERROR_SUCCESS || !key) return "无法写入卸载注册表";
    std::string uninstallerPath = joinPath({installDir, uninstallerName});
    setRegSZ(key.get(), "DisplayName", productName);
    setRegSZ(key.get(), "DisplayIcon", joinPath({installDir, appExeName}) + ",0");
    setRegSZ(key.get(), "Publisher", publisherName);
    setRegSZ(key.get(), "InstallLocation", installDir);
    // The inner quotes keep a folder with spaces from splitting the command line.
    setRegSZ(key.get(), "UninstallString", "\"" + uninstallerPath + "\" --uninstall");
    setRegSZ(key.get(), "DisplayVersion", productVersion);
    setRegDW(key.get(), "NoModify", 1);
    setRegDW(key.get(), "NoRepair", 1);
    uint32_t size = kib(installPayloadSize());
    unsigned long long own = 0;
    // Measures the uninstaller in the install folder or, when it cannot be read there, the running
    // program. EstimatedSize is in KiB, and each file is rounded up by itself.
    if (fileSize(uninstallerPath, own) || fileSize(exePath(), own)) size += kib(own);
    setRegDW(key.get(), "EstimatedSize", size);
    return {};
}

std::string queryRegSZ(HKEY key, const std::string& name) {
    wchar_t buf[1024] = {};
    // In bytes, not characters: a value over 2048 bytes fails the query and reads as empty, like a
    // missing one.
    DWORD size = sizeof buf, type = 0;
    if (w32::RegQueryValueExW(key, utf16Ptr(name), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
        ERROR_SUCCESS)
        return {};
    // Stored strings need not end in a null, so the count stops at the first null or at the
    // buffer's end.
    size_t n = 0;
    while (n < 1024 && buf[n]) ++n;
    return trimSpace(toUtf8(buf, n));
}

namespace {
void readRegistration(std::string& location, std::string& version) {
    KeyHolder key;
    if (w32::RegOpenKeyExW(HKEY_CURRENT_USER, utf16Ptr(uninstallKeyPath), 0, KEY_READ, key.out()) !=
            ERROR_SUCCESS ||
        !key)
        return;
    location = queryRegSZ(key.get(), "InstallLocation");
    version = queryRegSZ(key.get(), "DisplayVersion");
}
} // namespace

void detectInstall() {
    wiz.existingFound = false;
    wiz.existingDir.clear();
    wiz.existingVersion.clear();
    std::string location, version;
    readRegistration(location, version);
    // Any program of the user can write the entry: a location that is not a full path would make Update
    // install relative to the current folder, so it counts as missing, as the folder page refuses it.
    if (!isFullPath(location)) location = defaultInstallDir();
    if (!isFile(joinPath({location, appExeName}))) return;
    wiz.existingFound = true;
    wiz.existingDir = location;
    wiz.existingVersion = version.empty() ? std::string("未知") : version;
}

std::string otherInstallation(const std::string& folder) {
    std::string location, version;
    readRegistration(location, version);
    if (!isFullPath(location) || samePath(location, folder)) return {};
    return isFile(joinPath({location, appExeName})) ? location : std::string();
}

void deleteUninstallReg() { w32::RegDeleteKeyW(HKEY_CURRENT_USER, utf16Ptr(uninstallKeyPath)); }

void clearAutoStart() {
    KeyHolder key;
    if (w32::RegOpenKeyExW(HKEY_CURRENT_USER, utf16Ptr(runKeyPath), 0, KEY_WRITE, key.out()) !=
            ERROR_SUCCESS ||
        !key)
        return;
    // Removes just our value; the Run key is shared with other programs.
    w32::RegDeleteValueW(key.get(), utf16Ptr(autoRunValueName));
}
