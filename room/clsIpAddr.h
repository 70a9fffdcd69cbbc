#pragma once
// One IPv4 address or subnet mask as four octets. Octets are kept as signed 16-bit
// numbers so that out-of-range input survives until someone asks isValid; a new
// address is all -1 and therefore invalid.
#include <QString>

#include <array>
#include <memory>

class clsIpAddr {
public:
    clsIpAddr() = default;

    bool isEqual(const clsIpAddr& other) const;
    // Octet by octet, not as 32-bit numbers: 10.0.1.0 is neither greater nor less than 10.0.0.5.
    bool isGreaterThan(const clsIpAddr& other) const;
    bool isLessThan(const clsIpAddr& other) const;
    bool isValid() const;
    // True when the text was read as four octets; says nothing about their range.
    bool parseDottedQuad(const QString& text);
    // "" when the address is not valid.
    QString printDottedQuad() const;
    qint16 octet(int index) const;
    void setOctet(int index, qint16 value);
    qint16 octetInv(int index) const;
    std::shared_ptr<clsIpAddr> clone() const;
    bool isValidNetmask() const;

private:
    std::array<qint16, 4> m_octets{-1, -1, -1, -1};
};

// The numeric value at the start of a text, the way the dialog and the parser read
// typed numbers: leading blanks, a sign, digits, a fraction and an exponent; 0 when
// no number starts the text.
double leadingNumber(const QString& text);
