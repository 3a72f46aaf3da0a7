// A private D-Bus session bus (dbus-daemon) for as long as the object lives,
// and a stand-in for the desktop's screen-saver service on it that counts the
// holds it was asked for.
#pragma once

#include "support/process.hpp"

#include <memory>
#include <string>

namespace lumora::test {

class SessionBus {
public:
    SessionBus();  // throws when dbus-daemon does not start
    const std::string& address() const { return address_; }

private:
    RunningProcess daemon_;
    std::string address_;
};

// org.freedesktop.ScreenSaver's Inhibit and UnInhibit on a bus, served on a
// thread of its own from the moment it is made until it goes.
class FakeScreenSaver {
public:
    explicit FakeScreenSaver(const std::string& busAddress);
    ~FakeScreenSaver();
    FakeScreenSaver(const FakeScreenSaver&) = delete;
    FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

    int held() const;      // holds taken and not released
    int inhibits() const;  // Inhibit calls answered
    // Whether held() reaches `count` within `seconds`.
    bool waitHeld(int count, double seconds) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::test
