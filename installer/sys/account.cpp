/*
 * Brings three sources (our own token, the token of the shell's process, the names Windows holds
 * for the session) to one form, a SID's bytes in a string, so that results can be compared
 * directly. Both token routes end in tokenUser, and the session route looks its name up instead. A
 * system call that fails gives an empty string, or "?" from accountName, but a w32 function that
 * cannot be bound throws.
 */
#include "sys/account.h"
#include "sys/api.h"
#include "sys/holders.h"
#include "sys/text.h"

#include <vector>

namespace {
// Copies the bytes out, so the result outlives the buffer sid points into. Validity comes first
// because the length is read from the SID itself.
std::string sidBytes(PSID sid) {
    if (!sid || !w32::IsValidSid(sid)) return {};
    return std::string(static_cast<const char*>(sid), w32::GetLengthSid(sid));
}

// The user of the token held as raw, which is closed here.
std::string tokenUser(HANDLE raw) {
    HandleHolder token(raw);
    DWORD size = 0;
    // Meant to fail: with no buffer it only reports the size needed, so size is tested and not the
    // result.
    w32::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    // The + 1 rounds up: with 8-byte elements, 44 bytes give 44 / 8 + 1 = 6 elements, 48 bytes.
    std::vector<ULONG_PTR> buf(size / sizeof(ULONG_PTR) + 1); // aligned for the record
    if (!w32::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return {};
    return sidBytes(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

// One text of our session's, as Windows reports it.
std::string sessionText(WTS_INFO_CLASS what) {
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    if (!w32::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text,
                                          &bytes))
        return {};
    std::string out = text ? toUtf8(text) : std::string();
    w32::WTSFreeMemory(text);
    return out;
}
} // namespace

std::string ownUser() {
    HANDLE raw = nullptr;
    return w32::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) ? tokenUser(raw) : std::string();
}

std::string shellUser() {
    HWND shell = w32::GetShellWindow();
    DWORD pid = 0;
    if (!shell || !w32::GetWindowThreadProcessId(shell, &pid) || !pid) return {};
    HandleHolder process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE raw = nullptr;
    if (!process || !w32::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return {};
    return tokenUser(raw);
}

std::string sessionUser() {
    const std::string user = sessionText(WTSUserName), domain = sessionText(WTSDomainName);
    if (user.empty()) return {};
    // Qualified by its domain where there is one, so that a like-named account elsewhere is not
    // found instead.
    Utf16 name = utf16Ptr(domain.empty() ? user : domain + "\\" + user);
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    w32::LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return {};
    std::vector<ULONG_PTR> sid(sidSize / sizeof(ULONG_PTR) + 1);
    std::wstring domainBuf(domainSize + 1, L'\0');
    if (!w32::LookupAccountNameW(nullptr, name, sid.data(), &sidSize, domainBuf.data(), &domainSize, &use))
        return {};
    return sidBytes(sid.data());
}

std::string accountName(const std::string& sid) {
    // A string's bytes need not be aligned as a SID must be, hence the copy; an empty sid still
    // gets one element.
    std::vector<ULONG_PTR> copy(sid.size() / sizeof(ULONG_PTR) + 1);
    sid.copy(reinterpret_cast<char*>(copy.data()), sid.size());
    PSID p = copy.data();
    if (sid.empty() || !w32::IsValidSid(p)) return "?";
    wchar_t name[256] = {}, domain[256] = {};
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    // On success domainSize is the length without the terminator, 0 for an account with no domain.
    if (w32::LookupAccountSidW(nullptr, p, name, &nameSize, domain, &domainSize, &use))
        return domainSize ? toUtf8(domain) + "\\" + toUtf8(name) : toUtf8(name);
    LPWSTR text = nullptr;
    if (!w32::ConvertSidToStringSidW(p, &text)) return "?";
    std::string out = toUtf8(text);
    LocalFree(text);
    return out;
}

bool adminProtectionOn() {
    KeyHolder key;
    if (w32::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                           L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                           KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, size = sizeof value, type = 0;
    // A missing value, another type or another size all count as off.
    return w32::RegQueryValueExW(key.get(), L"TypeOfAdminApprovalMode", nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value && value == 2;
}
