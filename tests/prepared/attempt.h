// What the installations onto prepared targets share: the installer started with the test-only tools
// first on PATH and PowerShell's calls logged, clicked on to its folder page and on again with the
// folder typed; and the check that a failed attempt made nothing outside its target.
#pragma once
#include "driver/driver.h"

#include <gtest/gtest.h>

namespace prepared {

const std::wstring protectedHint = L"\n\n若目标是 Program Files 等受保护目录，请用管理员身份运行本安装程序。";
// The hint where administrator protection is on, naming the default folder.
inline std::wstring adminProtectionHint(const std::wstring& defaultDir) {
    return L"\n\n本安装程序只为当前账户安装 Meterlyn，Program Files 等受保护的文件夹无法用于这样的安装。请改用默认文件夹 " +
           defaultDir + L"。";
}

// Windows' administrator protection (TypeOfAdminApprovalMode = 2 in the prefix's HKLM) while the holder
// lives, when on; taken away again on every way out.
class AdminProtection {
  public:
    explicit AdminProtection(bool on) : on_(on) {
        if (!on_) return;
        HKEY key = nullptr;
        const DWORD two = 2;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policies, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), sizeof two),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~AdminProtection() {
        if (on_) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, policies, name);
    }
    AdminProtection(const AdminProtection&) = delete;
    AdminProtection& operator=(const AdminProtection&) = delete;

  private:
    static constexpr const wchar_t* policies =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    static constexpr const wchar_t* name = L"TypeOfAdminApprovalMode";
    bool on_;
};

struct Attempt {
    drv::Profile profile;
    drv::TempDir logs{L"logs"};
    std::wstring psLog = logs / L"ps.txt";
    drv::Proc proc;
    HWND window = nullptr;
    std::map<std::wstring, std::wstring> vars; // more of the installer's environment
    std::vector<std::wstring> pathFirst;       // folders before the test-only tools on PATH
};

// Welcome, Next, the folder typed, Next; the installer then works on it.
inline void begin(Attempt& a, const std::wstring& folder) {
    using namespace drv;
    auto vars = a.profile.env();
    vars[L"METERLYN_PS_LOG"] = a.psLog;
    vars.insert(a.vars.begin(), a.vars.end());
    std::vector<std::wstring> path = a.pathFirst;
    path.push_back(toolsDir());
    deleteKeyTree(uninstallKey);
    a.proc = start({setupExe(), {}, vars, L"", path});
    a.window = waitWizard(a.proc);
    ASSERT_TRUE(a.window);
    clickNext(a.window);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(a.window); }));
    writeField(a.window, folder);
    clickNext(a.window);
}

// No shortcut step began and nothing was registered.
inline void expectNothingElseMade(const Attempt& a, const std::string& name) {
    using namespace drv;
    EXPECT_FALSE(fileExists(a.psLog)) << name << ": PowerShell was started";
    EXPECT_FALSE(folderExists(a.profile.appData + L"\\Microsoft")) << name;
    EXPECT_FALSE(fileExists(a.profile.desktopLnk())) << name;
    EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value()) << name << ": registered";
    EXPECT_FALSE(regString(uninstallKey, L"UninstallString").has_value()) << name << ": registered";
}

} // namespace prepared
