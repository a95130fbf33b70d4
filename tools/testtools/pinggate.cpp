// Test-only stand-in for ping.exe (tests copy it as ping.exe into a folder put first on PATH): passes
// the rendezvous in the folder that METERLYN_PING_GATE names (testtools/gate.h), then waits a second,
// as `ping -n 2 127.0.0.1` does. A test thus holds a shell that uses ping as its delay at that moment.
#include "gate.h"

int wmain() {
    gate::pass(L"METERLYN_PING_GATE", L"ping");
    Sleep(1000);
    return 0;
}
