#include "clProxySettings.h"

void TclProxySettings::SetPort(int AValue) {
    if (AValue >= 0 && AValue <= 65535)
        FPort = AValue;
}
