#include "setup/shortcut.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "sys/text.h"

#include <shobjidl.h>

// The places are filled in order: shortcut path, target, working folder, icon. They carry no
// quotes of their own because quoteForScript supplies them.
const char shortcutScript[] =
    "$ws = New-Object -ComObject WScript.Shell; $s = $ws.CreateShortcut(%s); $s.TargetPath = %s; "
    "$s.WorkingDirectory = %s; $s.IconLocation = %s; $s.Save()";

std::string quoteForScript(const std::string& value) {
    // PowerShell ends a single-quoted string at ' and at the typographic quotes U+2018 to U+201B alike;
    // doubling each keeps every path literal.
    static const char* const quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    // C:\O'Neil becomes 'C:\O''Neil', which PowerShell reads back as the original path.
    std::string out = "'";
    for (size_t i = 0; i < value.size();) {
        bool doubled = false;
        for (const char* q : quotes) {
            size_t n = std::char_traits<char>::length(q);
            if (value.compare(i, n, q) == 0) {
                out.append(q).append(q);
                // Steps over the whole quote: one byte for the plain one, three in UTF-8 for a
                // typographic one.
                i += n;
                doubled = true;
                break;
            }
        }
        if (!doubled) out += value[i++];
    }
    return out + "'";
}

namespace {
std::string fillScript(const std::string& a, const std::string& b, const std::string& c,
                       const std::string& d) {
    const std::string values[] = {a, b, c, d};
    std::string out;
    size_t next = 0;
    for (const char* p = shortcutScript; *p; ++p) {
        // Only the template is scanned, never the inserted values, so a path that itself contains
        // %s stays as it is.
        if (p[0] == '%' && p[1] == 's' && next < 4) {
            out += values[next++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
} // namespace

std::string createShortcutCOM(const std::string& shortcutPath, const std::string& targetPath,
                              const std::string& workingFolder) {
    // A thread has no COM until it asks. The apartment spans the shell-link object's use only: joined
    // first and left last (after every release below), never held while PowerShell runs, which pumps no
    // messages for seconds.
    ComApartment com;
    IShellLinkW* raw = nullptr;
    HRESULT hr = w32::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(&raw));
    ComHolder<IShellLinkW> link(raw);
    if (hr != S_OK || !link) return "无法创建快捷方式";
    // SetPath gives S_FALSE for a target it cannot find or parse: saved, that is a link to nothing.
    if (link.get()->SetPath(utf16Ptr(targetPath)) != S_OK ||
        link.get()->SetWorkingDirectory(utf16Ptr(workingFolder)) != S_OK ||
        link.get()->SetIconLocation(utf16Ptr(targetPath), 0) != S_OK)
        return "无法设置快捷方式";
    IPersistFile* rawFile = nullptr;
    hr = link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile));
    ComHolder<IPersistFile> file(rawFile);
    if (hr != S_OK || !file) return "无法保存快捷方式";
    HRESULT saved = file.get()->Save(utf16Ptr(shortcutPath), TRUE);
    file.reset(); // IPersistFile released before IShellLinkW
    return saved == S_OK ? std::string() : std::string("保存快捷方式失败");
}

std::string shortcutTarget(const std::string& shortcutPath) {
    ComApartment com; // the uninstall worker's thread has none of its own
    IShellLinkW* raw = nullptr;
    if (w32::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&raw)) != S_OK ||
        !raw)
        return {};
    ComHolder<IShellLinkW> link(raw);
    IPersistFile* rawFile = nullptr;
    if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile))) || !rawFile)
        return {};
    ComHolder<IPersistFile> file(rawFile); // released before the link
    if (file.get()->Load(utf16Ptr(shortcutPath), STGM_READ) != S_OK) return {};
    std::wstring buf(32768, L'\0');
    if (link.get()->GetPath(buf.data(), int(buf.size()), nullptr, 0) != S_OK) return {};
    return toUtf8(buf.c_str());
}

std::string createShortcut(const std::string& shortcutPath, const std::string& targetPath,
                           const std::string& workingFolder) {
    // Made before either attempt, so that both find the folder in place to save into.
    std::string folder = dirOf(shortcutPath);
    if (!folder.empty()) {
        std::string err = makeFolders(folder);
        if (!err.empty()) return err;
    }
    if (createShortcutCOM(shortcutPath, targetPath, workingFolder).empty()) return {};
    // The icon index goes inside the quotes, as part of one string: 'C:\Apps\Meterlyn.exe,0'.
    std::string script = fillScript(quoteForScript(shortcutPath), quoteForScript(targetPath),
                                    quoteForScript(workingFolder), quoteForScript(targetPath + ",0"));
    RunResult r = runTool("powershell", {"-NoProfile", "-WindowStyle", "Hidden", "-Command", script}, false);
    // Two separate failures: a tool that could not be run as asked, and one that ran but ended
    // with a nonzero code.
    if (!r.failure.empty()) return r.failure;
    if (r.exitCode != 0) return "exit status " + std::to_string(r.exitCode);
    return {};
}
