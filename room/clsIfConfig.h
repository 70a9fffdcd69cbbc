#pragma once
// The interface configuration of one room controller: DHCP or a static address, mask and
// gateway. The address members are shared objects: reading one hands out the held object,
// so a caller edits the configuration through it; clone() is the way to an independent copy.
#include "room/clsIpAddr.h"

#include <QByteArray>
#include <QString>

#include <memory>

class clsIfConfig {
public:
    clsIfConfig() = default;

    // The text the controller keeps as cfg/if.cfg: optional "dhcp" line, then address,
    // mask and gateway, each line ended by a single line feed.
    QByteArray formatIfConfig() const;

    bool useDhcp() const { return m_useDhcp; }
    void setUseDhcp(bool v) { m_useDhcp = v; }
    std::shared_ptr<clsIpAddr> ipaddr() const;
    void setIpaddr(std::shared_ptr<clsIpAddr> a) { m_ipaddr = std::move(a); }
    std::shared_ptr<clsIpAddr> netmask() const;
    void setNetmask(std::shared_ptr<clsIpAddr> a) { m_netmask = std::move(a); }
    std::shared_ptr<clsIpAddr> gwAddr() const;
    void setGwAddr(std::shared_ptr<clsIpAddr> a) { m_gwAddr = std::move(a); }

    std::shared_ptr<clsIpAddr> networkAddr() const;
    std::shared_ptr<clsIpAddr> bcastAddr() const;
    bool isAddrOnSubnet(const clsIpAddr& addr) const;
    bool isValidGateway() const;
    // Moves ipaddr to the next host address, skipping the gateway; False when the subnet
    // has none left (ipaddr is then the network address).
    bool incrementIpAddr();
    // "" when valid, else the first failing message.
    QString validateIfConfig() const;
    std::shared_ptr<clsIfConfig> clone() const;

private:
    bool nextHostAddr();

    bool m_useDhcp = false;
    // Created on first read, as the members are reachable from const readers.
    mutable std::shared_ptr<clsIpAddr> m_ipaddr, m_netmask, m_gwAddr;
};
