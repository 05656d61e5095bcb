// The device library built with the tests (AF_LIBRARY_FILE), as the tests
// meet it.
#pragma once

#include "host/device_library.h"

namespace test {

using Device = host::DeviceLibrary;

inline Device open_device() { return host::open_device_library(AF_LIBRARY_FILE); }
inline void close_device(Device& d) { host::close_device_library(d); }

// The one device a test program shares across its tests, loaded on first use.
inline Device& shared_device() {
    static Device d = open_device();
    return d;
}

}  // namespace test
