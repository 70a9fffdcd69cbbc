/*
 * Derives network and broadcast addresses from address and mask octet by octet, checks the three
 * addresses against each other, and steps the address on for numbering controllers. Every read
 * goes through held(), so even clone() and the const checks create missing addresses as all -1,
 * which then fail validation.
 */
#include "room/clsIfConfig.h"

namespace {
std::shared_ptr<clsIpAddr> held(std::shared_ptr<clsIpAddr>& slot)
{
    if (!slot) slot = std::make_shared<clsIpAddr>();
    return slot;
}
} // namespace

std::shared_ptr<clsIpAddr> clsIfConfig::ipaddr() const { return held(m_ipaddr); }
std::shared_ptr<clsIpAddr> clsIfConfig::netmask() const { return held(m_netmask); }
std::shared_ptr<clsIpAddr> clsIfConfig::gwAddr() const { return held(m_gwAddr); }

QByteArray clsIfConfig::formatIfConfig() const
{
    QByteArray text;
    if (m_useDhcp) text += "dhcp\n";
    // An invalid address prints as "", leaving an empty line in its place.
    text += ipaddr()->printDottedQuad().toLatin1() + '\n';
    text += netmask()->printDottedQuad().toLatin1() + '\n';
    text += gwAddr()->printDottedQuad().toLatin1() + '\n';
    return text;
}

std::shared_ptr<clsIpAddr> clsIfConfig::networkAddr() const
{
    auto net = std::make_shared<clsIpAddr>();
    for (int i = 0; i < 4; ++i) net->setOctet(i, static_cast<qint16>(ipaddr()->octet(i) & netmask()->octet(i)));
    return net;
}

std::shared_ptr<clsIpAddr> clsIfConfig::bcastAddr() const
{
    auto net = networkAddr();
    auto bc = std::make_shared<clsIpAddr>();
    for (int i = 0; i < 4; ++i) bc->setOctet(i, static_cast<qint16>(net->octet(i) | (255 - netmask()->octet(i))));
    return bc;
}

bool clsIfConfig::isAddrOnSubnet(const clsIpAddr& addr) const
{
    for (int i = 0; i < 4; ++i)
        if ((ipaddr()->octet(i) & netmask()->octet(i)) != (addr.octet(i) & netmask()->octet(i))) return false;
    return true;
}

bool clsIfConfig::isValidGateway() const
{
    const auto gw = gwAddr();
    return gw->isGreaterThan(*networkAddr()) && gw->isLessThan(*bcastAddr()) && !gw->isEqual(*ipaddr());
}

bool clsIfConfig::nextHostAddr()
{
    if (m_useDhcp) return true;
    const auto bc = bcastAddr();
    const auto net = networkAddr();
    const auto ip = ipaddr();
    // Counts up from the last octet; an octet that would reach the broadcast octet resets to the
    // network octet and carries left. On a /24 mask, .253 becomes .254, while .254 resets every
    // octet and returns false.
    for (int i = 3; i >= 0; --i) {
        if (ip->octet(i) + 1 < bc->octet(i)) {
            ip->setOctet(i, static_cast<qint16>(ip->octet(i) + 1));
            return true;
        }
        ip->setOctet(i, net->octet(i));
    }
    return false;
}

bool clsIfConfig::incrementIpAddr()
{
    if (m_useDhcp) return true;
    bool stepped;
    do {
        stepped = nextHostAddr();
    } while (stepped && ipaddr()->isEqual(*gwAddr()));
    return stepped;
}

QString clsIfConfig::validateIfConfig() const
{
    const auto ip = ipaddr();
    const auto mask = netmask();
    const auto gw = gwAddr();
    if (!ip->isValid()) return QStringLiteral("Invalid IP Address.");
    if (!mask->isValid() || !mask->isValidNetmask()) return QStringLiteral("Invalid Subnet Mask.");
    if (!gw->isValid()) return QStringLiteral("Invalid Gateway.");
    // Ranges come first because derived addresses of invalid octets mean nothing; the equalities
    // precede isValidGateway, which also covers them, to give their more specific messages.
    const auto net = networkAddr();
    const auto bc = bcastAddr();
    if (ip->isEqual(*bc)) return QStringLiteral("The IP address cannot be the broadcast address.");
    if (gw->isEqual(*net)) return QStringLiteral("The Gateway address cannot be the network address.");
    if (gw->isEqual(*bc)) return QStringLiteral("The Gateway address cannot be the broadcast address.");
    if (ip->isEqual(*net)) return QStringLiteral("The IP address cannot be the network address.");
    if (gw->isEqual(*ip)) return QStringLiteral("The Gateway and the IP address cannot be the same.");
    if (!isValidGateway()) return QStringLiteral("The Gateway does not exist on the local network.");
    return QString();
}

std::shared_ptr<clsIfConfig> clsIfConfig::clone() const
{
    auto c = std::make_shared<clsIfConfig>();
    c->m_useDhcp = m_useDhcp;
    c->m_ipaddr = ipaddr()->clone();
    c->m_netmask = netmask()->clone();
    c->m_gwAddr = gwAddr()->clone();
    return c;
}
