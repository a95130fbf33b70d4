// The version text comes from the build's one version setting, as the version block's numbers do; only
// this file reads it, so a new version recompiles nothing else.
#include "setup/product.h"

#include "meterlyn-version.h"

const char productVersion[] = METERLYN_VERSION_TEXT;
