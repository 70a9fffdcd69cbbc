/*
 * Unit tests for the address and interface-configuration classes, built on two helpers that parse
 * dotted text into shared address objects and assemble a configuration from three of them. They
 * pin parsing quirks, octet-wise comparisons, netmask shapes, which validation message wins, how
 * the address steps forward, and that accessors hand back the held objects while clone copies
 * them.
 */
#include "room/clsIfConfig.h"
#include "room/clsIpAddr.h"

#include <gtest/gtest.h>

namespace {

// The parse result is ignored, so text that fails to parse yields a new, invalid address.
std::shared_ptr<clsIpAddr> ip(const char* text)
{
    auto a = std::make_shared<clsIpAddr>();
    a->parseDottedQuad(QString::fromLatin1(text));
    return a;
}

clsIfConfig config(const char* addr, const char* mask, const char* gw, bool dhcp = false)
{
    clsIfConfig c;
    c.setIpaddr(ip(addr));
    c.setNetmask(ip(mask));
    c.setGwAddr(ip(gw));
    c.setUseDhcp(dhcp);
    return c;
}

} // namespace

TEST(clsIpAddr, newAddressIsInvalidAndPrintsEmpty)
{
    clsIpAddr a;
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.printDottedQuad(), "");
    EXPECT_EQ(clsIfConfig().validateIfConfig(), "Invalid IP Address.");
}

TEST(clsIpAddr, parseDottedQuad)
{
    clsIpAddr a;
    EXPECT_FALSE(a.parseDottedQuad("1.2.3"));
    EXPECT_EQ(a.octet(0), -1); // unchanged
    EXPECT_TRUE(a.parseDottedQuad("10.0.0.7"));
    EXPECT_EQ(a.printDottedQuad(), "10.0.0.7");
    EXPECT_TRUE(a.parseDottedQuad("1.2.3.4.5")); // the fourth part keeps its dots: 4.5 -> 4 (half to even)
    EXPECT_EQ(a.octet(3), 4);
    // Parsing succeeds although 300 is out of range and x reads as 0; range is judged only by
    // isValid.
    EXPECT_TRUE(a.parseDottedQuad("300.x.3.4"));
    EXPECT_EQ(a.octet(0), 300);
    EXPECT_EQ(a.octet(1), 0);
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(a.parseDottedQuad("1.99999.3.4"));
    EXPECT_EQ(a.octet(0), 1); // octets before the overflow keep their new values
}

TEST(clsIpAddr, comparisonsAreOctetByOctet)
{
    // Neither comparison holds when one octet is larger and a later one smaller, as the third and
    // fourth octets are here.
    EXPECT_FALSE(ip("10.0.1.0")->isGreaterThan(*ip("10.0.0.5")));
    EXPECT_FALSE(ip("10.0.1.0")->isLessThan(*ip("10.0.0.5")));
    EXPECT_TRUE(ip("10.0.0.6")->isGreaterThan(*ip("10.0.0.5")));
    EXPECT_FALSE(ip("10.0.0.5")->isGreaterThan(*ip("10.0.0.5")));
    // octetInv gives 255 minus the octet: 255 - 5 = 250.
    EXPECT_EQ(ip("10.0.0.5")->octetInv(3), 250);
}

TEST(clsIpAddr, netmasks)
{
    struct row {
        const char* mask;
        bool valid;
    };
    const row rows[] = {{"255.255.255.0", true},   {"255.255.0.0", true},     {"0.0.0.0", true},
                        {"255.255.255.255", true}, {"255.255.255.192", true}, {"255.0.255.0", false},
                        {"255.255.255.1", false}};
    for (const auto& r : rows) EXPECT_EQ(ip(r.mask)->isValidNetmask(), r.valid) << r.mask;
}

TEST(clsIfConfig, validationMessagesInOrder)
{
    struct row {
        const char* addr;
        const char* mask;
        const char* gw;
        const char* message;
    };
    // Each row's message is the first check it fails; the all-zero row shows the gateway-network
    // check runs before the IP-network one, and the last row passes.
    const row rows[] = {
        {"256.0.0.1", "255.255.255.0", "10.0.0.1", "Invalid IP Address."},
        {"10.0.0.5", "255.0.255.0", "10.0.0.1", "Invalid Subnet Mask."},
        {"10.0.0.5", "255.255.255.0", "10.0.0.-1", "Invalid Gateway."},
        {"10.0.0.255", "255.255.255.0", "10.0.0.1", "The IP address cannot be the broadcast address."},
        {"10.0.0.5", "255.255.255.0", "10.0.0.0", "The Gateway address cannot be the network address."},
        {"10.0.0.5", "255.255.255.0", "10.0.0.255", "The Gateway address cannot be the broadcast address."},
        {"10.0.0.0", "255.255.255.0", "10.0.0.1", "The IP address cannot be the network address."},
        {"10.0.0.5", "255.255.255.0", "10.0.0.5", "The Gateway and the IP address cannot be the same."},
        {"10.0.0.5", "255.255.255.0", "10.0.1.1", "The Gateway does not exist on the local network."},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0", "The Gateway address cannot be the network address."},
        {"10.0.0.5", "255.255.255.0", "10.0.0.1", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(config(r.addr, r.mask, r.gw).validateIfConfig(), QString::fromLatin1(r.message))
            << r.addr << " " << r.gw;
}

TEST(clsIfConfig, incrementSkipsGatewayAndStopsAtSubnetEnd)
{
    struct row {
        const char* addr;
        const char* mask;
        const char* gw;
        bool ok;
        const char* after;
    };
    const row rows[] = {
        {"10.0.0.0", "255.255.255.0", "10.0.0.1", true, "10.0.0.2"},
        {"10.0.0.1", "255.255.255.0", "10.0.0.2", true, "10.0.0.3"},
        {"10.0.0.125", "255.255.255.192", "10.0.0.65", true, "10.0.0.126"},
        {"10.0.0.126", "255.255.255.192", "10.0.0.65", false, "10.0.0.64"},
        {"10.0.0.253", "255.255.255.0", "10.0.0.1", true, "10.0.0.254"},
        {"10.0.0.254", "255.255.255.0", "10.0.0.1", false, "10.0.0.0"},
        {"10.0.1.254", "255.255.0.0", "10.0.0.1", true, "10.0.2.0"},
    };
    for (const auto& r : rows) {
        auto c = config(r.addr, r.mask, r.gw);
        EXPECT_EQ(c.incrementIpAddr(), r.ok) << r.addr;
        EXPECT_EQ(c.ipaddr()->printDottedQuad(), QString::fromLatin1(r.after)) << r.addr;
    }
    // With DHCP the step reports success and leaves the address as it was.
    auto dhcp = config("10.0.0.254", "255.255.255.0", "10.0.0.1", true);
    EXPECT_TRUE(dhcp.incrementIpAddr());
    EXPECT_EQ(dhcp.ipaddr()->printDottedQuad(), "10.0.0.254");
}

TEST(clsIfConfig, textMembersSharingAndClone)
{
    auto c = config("192.168.1.50", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(c.formatIfConfig(), QByteArray("192.168.1.50\n255.255.255.0\n192.168.1.1\n"));
    c.setUseDhcp(true);
    EXPECT_EQ(c.formatIfConfig(), QByteArray("dhcp\n192.168.1.50\n255.255.255.0\n192.168.1.1\n"));
    // The accessor returns the held address object, so setOctet changes c, while the clone taken
    // before keeps its own 50.
    auto copy = c.clone();
    c.ipaddr()->setOctet(3, 77); // the held object itself
    EXPECT_EQ(c.ipaddr()->octet(3), 77);
    EXPECT_EQ(copy->ipaddr()->octet(3), 50);
    // Fresh addresses print empty, so a fresh configuration formats as three empty lines even
    // after one mask octet is set.
    clsIfConfig fresh;
    fresh.netmask()->setOctet(0, 255);
    EXPECT_EQ(fresh.formatIfConfig(), QByteArray("\n\n\n"));
    EXPECT_EQ(fresh.netmask()->octet(0), 255);
    EXPECT_TRUE(c.isAddrOnSubnet(*ip("192.168.1.9")));
    EXPECT_FALSE(c.isAddrOnSubnet(*ip("192.168.2.9")));
}
