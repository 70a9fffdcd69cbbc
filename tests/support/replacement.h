#pragma once
// Installs a test replacement through its platform setter and puts back what it replaced
// when the scope ends, however the test ends (a failed assertion returns early):
//     testsupport::replacement shell(&platform::setDesktopShell, &fake);
// Every replacement (message boxes, file dialogs, modal dialogs, the folder browser, the
// notes editor, the desktop shell, test mode) has a setter that returns the one it replaces.
#include <utility>

namespace testsupport {

template <class T>
class replacement {
public:
    using setter = T (*)(T);
    replacement(setter set, T value) : m_set(set), m_previous(set(std::move(value))) {}
    ~replacement() { m_set(std::move(m_previous)); }
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

private:
    setter m_set;
    T m_previous;
};

template <class T, class U>
replacement(T (*)(T), U) -> replacement<T>;

} // namespace testsupport
