#include "inet/clThreadName_linux.h"

#include <pthread.h>

#include <cstring>
#include <string>

void NameCurrentThread(const char *AName) {
    // The kernel keeps 15 characters and a terminating zero, and refuses longer names outright.
    const std::string name(AName, strnlen(AName, 15));
    (void)pthread_setname_np(pthread_self(), name.c_str());
}
