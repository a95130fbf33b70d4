// Who runs this process, and who is signed in to its session. An account is its SID's bytes; empty when
// it cannot be told.
#pragma once
#include <string>

// The user of our own token.
std::string ownUser();
// The user of the desktop shell's process: the one who signed in. Empty where there is no shell window,
// or where its process or token refuses us.
std::string shellUser();
// The user of our session as Windows reports it.
std::string sessionUser();
// An account as DOMAIN\user, or its SID's text where it has no name.
std::string accountName(const std::string& sid);
// Whether Windows' administrator protection is on (TypeOfAdminApprovalMode 2 in the system policies): every
// elevation then runs as a separate account that Windows manages, never as the signed-in user.
bool adminProtectionOn();
