#pragma once
// The one exception the print component raises. Callers that drove the component
// through its published interface compare the number, so it always carries the
// object-error base plus the component's own code.

#include <QString>
#include <cstdint>
#include <stdexcept>

class zcError : public std::runtime_error {
public:
    static constexpr uint32_t ObjectErrorBase = 0x80040000u;

    // Codes of the component itself (added to the object-error base).
    static constexpr uint32_t IndexOrKeyNotFound = 29101;
    static constexpr uint32_t NoRecentItem = 29102;
    static constexpr uint32_t TemplateMissing = 29996;
    // Codes for conditions the platform would have raised; they share the base so
    // one catch site can tell every failure of the component apart.
    static constexpr uint32_t InvalidArgument = 5;
    static constexpr uint32_t SubscriptOutOfRange = 9;
    static constexpr uint32_t FileError = 53;
    static constexpr uint32_t InvalidPropertyValue = 380;
    static constexpr uint32_t DuplicateKey = 457;
    static constexpr uint32_t InvalidPicture = 481;
    static constexpr uint32_t PropertyNotSupported = 438;
    static constexpr uint32_t DamagedFile = 29950;

    zcError(uint32_t code, QString source, QString description)
        : std::runtime_error(description.toStdString()),
          m_number(ObjectErrorBase + code),
          m_source(std::move(source)),
          m_description(std::move(description))
    {}

    uint32_t Number() const { return m_number; }
    uint32_t Code() const { return m_number - ObjectErrorBase; }
    const QString& Source() const { return m_source; }
    const QString& Description() const { return m_description; }

private:
    uint32_t m_number;
    QString m_source;
    QString m_description;
};
