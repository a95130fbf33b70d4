// The check of an installer file alone, as the installer makes it once its window is painted: the file
// opened, the check started on a thread of its own, the verdict waited for. Prints the check's time from
// this program's entry (and the performance counter at the verdict, in µs).
//
//   verdict SETUP OUT   writes "verdict_at_us T", "check_ms M" and "verdict intact|damaged|unreadable" to OUT
#include "clock.h"
#include "setup/integrity.h"
#include "sys/text.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const double entry = nowUs();
    if (argc != 3) return 2;
    openSelf(toUtf8(argv[1]));
    startSelfCheck();
    const std::string v = awaitSelfCheck();
    const double at = nowUs();
    FILE* out = _wfopen(argv[2], L"w");
    if (!out) return 1;
    std::fprintf(out, "verdict_at_us %.1f\ncheck_ms %.3f\nverdict %s\n", at, (at - entry) / 1000.0,
                 v.empty()                   ? "intact"
                 : v == damagedInstallerText ? "damaged"
                                             : "unreadable");
    std::fclose(out);
    return 0;
}
