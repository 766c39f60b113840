// The one owner of libudev objects in this layer: a unique_ptr that drops its
// reference with the matching *_unref. Include it only from sources of platform/
// (it needs libudev.h, which no other layer sees).
#pragma once

#include <libudev.h>

#include <memory>

namespace hx::registry::live {

struct UdevUnref {
    void operator()(udev *u) const { udev_unref(u); }
    void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
    void operator()(udev_device *d) const { udev_device_unref(d); }
    void operator()(udev_monitor *m) const { udev_monitor_unref(m); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevUnref>;

}  // namespace hx::registry::live
