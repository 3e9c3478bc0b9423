#include "clProxySettings.h"

namespace {
bool isPort(int AValue) {
    return AValue >= 0 && AValue <= 65535;
}
} // namespace

void TclHttpProxySettings::SetPort(int AValue) {
    if (isPort(AValue))
        FPort = AValue;
}

void TclFtpProxySettings::SetPort(int AValue) {
    if (isPort(AValue))
        FPort = AValue;
}
