// A secret sealed to a poller's key: it opens with that key for the purpose it was made for
// and nothing else; every change to a box, a box cut or grown, another key or another
// command's id or room is refused, with a text that holds no secret. The credentials of a
// room ride in a command only so; notes have their bound and lose their control characters.
#include "team/sealedBox.h"
#include "team/teamMessages.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString host = QStringLiteral("10.1.2.3");

sealedBox::keyPair newKeys()
{
    sealedBox::keyPair k;
    QString why;
    EXPECT_TRUE(sealedBox::makeKeyPair(k, why)) << why.toStdString();
    return k;
}

} // namespace

TEST(sealedBox, aBoxOpensOnlyWithItsKeyForItsPurposeAndUnchanged)
{
    const sealedBox::keyPair poller = newKeys(), other = newKeys();
    ASSERT_EQ(poller.publicKey.size(), sealedBox::keyBytes);
    ASSERT_EQ(poller.privateKey.size(), sealedBox::keyBytes);
    EXPECT_EQ(sealedBox::publicKeyOf(poller.privateKey), poller.publicKey);
    EXPECT_NE(poller.publicKey, other.publicKey);

    const QByteArray secret = "dev1ce-Pa55 and more";
    QString why;
    QByteArray box, again;
    ASSERT_TRUE(sealedBox::seal(poller.publicKey, "purpose", secret, box, why)) << why.toStdString();
    ASSERT_EQ(box.size(), secret.size() + sealedBox::overheadBytes);
    EXPECT_FALSE(box.contains(secret));
    // Each box of the same secret is another (a new ephemeral key each time).
    ASSERT_TRUE(sealedBox::seal(poller.publicKey, "purpose", secret, again, why));
    EXPECT_NE(again, box);
    QByteArray plain;
    ASSERT_TRUE(sealedBox::open(poller.privateKey, "purpose", box, plain, why)) << why.toStdString();
    EXPECT_EQ(plain, secret);

    const qsizetype nonceAt = 1 + sealedBox::keyBytes, textAt = nonceAt + 12, tagAt = box.size() - 16;
    struct row {
        const char* what;
        std::function<void(QByteArray& box, QByteArray& key, QByteArray& purpose)> change;
    };
    const auto flip = [](qsizetype at) {
        return [at](QByteArray& b, QByteArray&, QByteArray&) { b[at] = char(b[at] ^ 0x01); };
    };
    const row refused[] = {
        {"the version", flip(0)},
        {"the ephemeral key", flip(1)},
        {"the nonce", flip(nonceAt)},
        {"the ciphertext", flip(textAt + 3)},
        {"the tag", flip(tagAt + 15)},
        {"cut by a byte", [](QByteArray& b, QByteArray&, QByteArray&) { b.chop(1); }},
        {"a byte added", [](QByteArray& b, QByteArray&, QByteArray&) { b.append('\0'); }},
        {"empty", [](QByteArray& b, QByteArray&, QByteArray&) { b.clear(); }},
        {"only the header", [](QByteArray& b, QByteArray&, QByteArray&) { b.truncate(nonceAt + 12); }},
        {"far too large", [](QByteArray& b, QByteArray&, QByteArray&) { b.append(QByteArray(1 << 20, 'x')); }},
        {"a low-order ephemeral key",
         [](QByteArray& b, QByteArray&, QByteArray&) { b.replace(1, sealedBox::keyBytes, QByteArray(32, '\0')); }},
        {"another poller's key", [&](QByteArray&, QByteArray& k, QByteArray&) { k = other.privateKey; }},
        {"no key", [](QByteArray&, QByteArray& k, QByteArray&) { k.clear(); }},
        {"another purpose", [](QByteArray&, QByteArray&, QByteArray& p) { p = "purposf"; }},
    };
    for (const row& r : refused) {
        SCOPED_TRACE(r.what);
        QByteArray b = box, k = poller.privateKey, p = "purpose";
        r.change(b, k, p);
        QByteArray got = "kept";
        QString text;
        EXPECT_FALSE(sealedBox::open(k, p, b, got, text));
        EXPECT_EQ(got, "kept");
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains("dev1ce"));
    }

    // What cannot be sealed: no key, a key of low order, a secret beyond the bound.
    for (const QByteArray& key : {QByteArray(), QByteArray(31, 'k'), QByteArray(32, '\0')}) {
        QString text;
        QByteArray none = "kept";
        EXPECT_FALSE(sealedBox::seal(key, "purpose", secret, none, text));
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(none, "kept");
    }
    EXPECT_FALSE(sealedBox::seal(poller.publicKey, "p", QByteArray(sealedBox::maxPlainBytes + 1, 's'), box, why));
    ASSERT_TRUE(sealedBox::seal(poller.publicKey, "p", QByteArray(sealedBox::maxPlainBytes, 's'), box, why));
    EXPECT_EQ(box.size(), sealedBox::maxBoxBytes);
    EXPECT_TRUE(sealedBox::publicKeyOf(QByteArray(31, 'k')).isEmpty());
}

TEST(sealedBox, roomCredentialsRideInACommandOnlySealedToTheirCommandAndRoom)
{
    const sealedBox::keyPair poller = newKeys();
    QString why;
    teamMessages::commandMsg c;
    c.id = id;
    c.by = "op1";
    c.kind = teamMessages::commandKind::credentials;
    c.user = "admin";         // never encoded
    c.password = "p\u00e4ss"; // never encoded
    ASSERT_TRUE(teamMessages::sealCredentials(poller.publicKey, id, host, "admin", "p\u00e4ss-w0rd", c.sealed, why))
        << why.toStdString();
    const QByteArray payload = teamMessages::encodeCommand(c);
    EXPECT_FALSE(payload.contains("admin"));
    EXPECT_FALSE(payload.contains("w0rd"));
    EXPECT_FALSE(payload.contains("\"password\""));
    teamMessages::commandMsg got;
    ASSERT_TRUE(teamMessages::decodeCommand(payload, got, why)) << why.toStdString();
    EXPECT_TRUE(got.user.isEmpty());
    EXPECT_TRUE(got.password.isEmpty());

    QString user, password;
    ASSERT_TRUE(teamMessages::openCredentials(poller.privateKey, id, host, got.sealed, user, password, why))
        << why.toStdString();
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, QString("p\u00e4ss-w0rd"));
    // The same box under another command's id or for another room does not open.
    const QString otherId = QStringLiteral("1f8fad5b-d9cb-469f-a165-70867728950e");
    for (const auto& [i, h] : {std::pair{otherId, host}, std::pair{id, QStringLiteral("10.1.2.4")}}) {
        QString u = "kept", p = "kept";
        EXPECT_FALSE(teamMessages::openCredentials(poller.privateKey, i, h, got.sealed, u, p, why));
        EXPECT_EQ(p, "kept");
    }
    // Empty credentials (clearing the room's) travel sealed as well.
    QByteArray empty, junk, none;
    ASSERT_TRUE(teamMessages::sealCredentials(poller.publicKey, id, host, {}, {}, empty, why));
    ASSERT_TRUE(teamMessages::openCredentials(poller.privateKey, id, host, empty, user, password, why));
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    // A box that opens but holds something else is no credentials.
    ASSERT_TRUE(sealedBox::seal(poller.publicKey,
                                QByteArray("room credentials\0", 17) + id.toUtf8() + '\0' + host.toUtf8(), "not json",
                                junk, why));
    EXPECT_FALSE(teamMessages::openCredentials(poller.privateKey, id, host, junk, user, password, why));
    EXPECT_FALSE(why.contains("not json"));
    // Longer than a room takes: not sealed.
    EXPECT_FALSE(teamMessages::sealCredentials(poller.publicKey, id, host, "u", QString(1025, 'p'), none, why));
}

TEST(teamNotes, notesHaveABoundAndLoseTheirControlCharacters)
{
    struct row {
        QString notes;
        bool taken;
    };
    const row rows[] = {
        {QString(), true},
        {QString(teamMessages::maxNotesBytes, 'n'), true},
        {QString(teamMessages::maxNotesBytes + 1, 'n'), false},
        {QString(teamMessages::maxNotesBytes / 2, QChar(0x00e9)), true},      // two bytes each
        {QString(teamMessages::maxNotesBytes / 2 + 1, QChar(0x00e9)), false}, // one byte too many
        {QString(teamMessages::maxNotesBytes / 3, QChar(0x20ac)), true},      // three bytes each
    };
    for (const row& r : rows) {
        const QString why = teamMessages::notesProblem(r.notes);
        EXPECT_EQ(why.isEmpty(), r.taken) << r.notes.size();
        if (!r.taken) EXPECT_TRUE(why.contains("64 KiB")) << why.toStdString();
    }

    struct strip {
        QString in, out;
        qsizetype removed;
    };
    const strip strips[] = {
        {"plain\ttext\r\nline 2\n", "plain\ttext\r\nline 2\n", 0},
        {QString::fromUtf8("a\0b", 3), "ab", 1},
        {"\x1b[2J\x1b]0;title\x07x", "[2J]0;titlex", 3},
        {QString("del\x7f") + QChar(0x9b) + "c1" + QChar(0x00a0) + "nbsp", QString("delc1") + QChar(0x00a0) + "nbsp",
         2},
        {QString::fromUtf8("\xe2\x82\xac \xf0\x9f\x98\x80"), QString::fromUtf8("\xe2\x82\xac \xf0\x9f\x98\x80"), 0},
    };
    for (const strip& s : strips) {
        QString notes = s.in;
        EXPECT_EQ(teamMessages::stripNotesControls(notes), s.removed) << s.in.toStdString();
        EXPECT_EQ(notes, s.out);
    }
}
