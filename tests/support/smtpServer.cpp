/*
 * Runs an aiosmtpd server in a python3 child process from a script written into a temporary
 * folder, next to a fresh self-signed certificate and key. start must come first: it writes these
 * files, passes the credentials through the environment and waits for the script to print "ready".
 * The script stores each accepted message as mail-N.json in the same folder, which messages()
 * reads back, and log() collects the merged output. Closing the child's standard input, in the
 * destructor, ends the script's stdin read and so stops its controller.
 */
#include "tests/support/smtpServer.h"

#include "tests/support/testCertificates.h"
#include "tests/support/waitUntil.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

namespace testsupport {

namespace {

// The server: a handler that keeps each message as JSON, an authenticator for one user.
// The password reaches it through the environment, not the command line.
const char* serverScript = R"PY(
import asyncio, email, email.policy, json, os, socket, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

addr, port, folder, implicit = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "tls"
user = os.environ["SMTP_TEST_USER"].encode()
password = os.environ["SMTP_TEST_PASSWORD"].encode()

class Keep:
    def __init__(self):
        self.n = 0
    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        body = msg.get_content() if not msg.is_multipart() else ""
        if "refuse-this-digest" in body:
            print("refused a message for its content", flush=True)
            return "554 5.6.0 Message content refused"
        self.n += 1
        who = session.auth_data
        login = who.decode() if isinstance(who, bytes) else ("" if who is None else str(who))
        rec = {"from": envelope.mail_from, "to": envelope.rcpt_tos,
               "content": envelope.original_content.decode("utf-8", "replace"), "body": body, "login": login}
        tmp = os.path.join(folder, "mail-%d.tmp" % self.n)
        with open(tmp, "w") as f:
            json.dump(rec, f)
        os.rename(tmp, os.path.join(folder, "mail-%d.json" % self.n))
        print("received message %d" % self.n, flush=True)
        return "250 OK"

def auth(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == user and data.password == password
    print("auth %s %s" % (mechanism, "ok" if ok else "refused"), flush=True)
    return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)

# Another checkout's copy of the tests may hold the address for a while: wait until it is
# free (up to 45 s) rather than fail or, worse, have the test talk to that server.
deadline = time.monotonic() + 45
while True:
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind((addr, port))
        probe.close()
        break
    except OSError:
        probe.close()
        if time.monotonic() > deadline:
            raise
        time.sleep(0.25)

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
if implicit:
    c = Controller(Keep(), hostname=addr, port=port, ssl_context=ctx, authenticator=auth, auth_required=True,
                   auth_require_tls=False)
else:
    c = Controller(Keep(), hostname=addr, port=port, tls_context=ctx, require_starttls=True,
                   authenticator=auth, auth_required=True)
c.start()
print("ready", flush=True)
try:
    sys.stdin.read()
finally:
    c.stop()
)PY";

} // namespace

smtpServer::smtpServer(const QString& address, quint16 port, const QString& user, const QByteArray& password,
                       bool implicitTls)
    : m_address(address), m_port(port), m_user(user), m_password(password), m_implicitTls(implicitTls)
{}

smtpServer::~smtpServer()
{
    if (m_proc.state() == QProcess::Running) {
        // Closing standard input makes the script's sys.stdin.read() return, and its finally block
        // stops the controller; kill is only the fallback after five seconds.
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
}

bool smtpServer::start()
{
    const QString dir = m_dir.path();
    // The certificate names the address itself as an IP subjectAltName, so a client checking the
    // name against that address accepts it; cert.pem and key.pem are the paths the script loads.
    if (const QString e = makeSelfSigned(m_address, dir + "/cert.pem", dir + "/key.pem"); !e.isEmpty()) {
        m_error = e;
        return false;
    }
    QFile script(dir + "/smtpd.py");
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(serverScript);
    script.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SMTP_TEST_USER", m_user);
    // The password reaches the script through the environment, so it never shows on the child's
    // command line.
    env.insert("SMTP_TEST_PASSWORD", QString::fromUtf8(m_password));
    // Keeps Python from writing bytecode cache files next to the script.
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    m_proc.setProcessEnvironment(env);
    // With merged channels the readiness check and log() see the script's prints and any Python
    // traceback in one buffer.
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start("/usr/bin/python3",
                 {script.fileName(), m_address, QString::number(m_port), dir, m_implicitTls ? "tls" : "starttls"});
    if (!m_proc.waitForStarted(10000)) {
        m_error = "python3 did not start";
        return false;
    }
    const bool up = waitUntil(
        [&] {
            m_output += m_proc.readAll();
            // Stops waiting as soon as "ready" appears or the child has exited, for example once
            // its 45 s bind wait ran out, instead of sitting out the whole timeout.
            return m_output.contains("ready") || m_proc.state() != QProcess::Running;
        },
        75000); // the address may be held by another checkout's tests for 45 s
    // Both checks are needed: waitUntil also returns true when the process ended without ever
    // printing "ready".
    if (!up || !m_output.contains("ready")) {
        m_error = "aiosmtpd did not come up: " + QString::fromLocal8Bit(m_output);
        return false;
    }
    return true;
}

QList<smtpServer::received> smtpServer::messages() const
{
    QList<received> out;
    // Only renamed .json files are listed, so a message still being written as mail-N.tmp is never
    // read half-done; QDir::Name sorts as text, so mail-10.json comes before mail-2.json.
    const QStringList files = QDir(m_dir.path()).entryList({"mail-*.json"}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(m_dir.path() + '/' + name);
        // A file that cannot be opened is skipped; one that is not a JSON object still gives a
        // record, with every field empty.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        received r;
        r.mailFrom = o.value("from").toString().toUtf8();
        for (const QJsonValue& v : o.value("to").toArray()) r.rcptTos << v.toString();
        r.content = o.value("content").toString().toUtf8();
        r.body = o.value("body").toString();
        r.authLogin = o.value("login").toString().toUtf8();
        out << r;
    }
    return out;
}

QByteArray smtpServer::log()
{
    // Drains whatever the child printed since the last call, so the returned log grows from call
    // to call.
    m_output += m_proc.readAll();
    return m_output;
}

QMap<QByteArray, QByteArray> smtpServer::attachmentsOf(const QByteArray& content)
{
    QMap<QByteArray, QByteArray> out;
    // Only the first boundary="..." found anywhere in the message is used to split it.
    const QRegularExpressionMatch b =
        QRegularExpression(R"re(boundary="([^"]+)")re").match(QString::fromLatin1(content));
    if (!b.hasMatch()) return out;
    const QByteArray mark = "--" + b.captured(1).toLatin1();
    // Each part is the bytes between one mark and the next; the closing mark "--boundary--" has no
    // mark after it, so the loop ends there.
    for (qsizetype at = content.indexOf(mark); at >= 0;) {
        const qsizetype next = content.indexOf(mark, at + mark.size());
        if (next < 0) break;
        const QByteArray part = content.mid(at + mark.size(), next - at - mark.size());
        // A part begins with the CRLF that ends its mark line, so a part with headers has its
        // blank line above 0; a part with no headers at all has it at 0 and is left out.
        const qsizetype body = part.indexOf("\r\n\r\n");
        const QRegularExpressionMatch name =
            QRegularExpression(R"re(filename="([^"]+)")re").match(QString::fromLatin1(part.left(body)));
        if (body > 0 && name.hasMatch())
            out.insert(name.captured(1).toLatin1(), QByteArray::fromBase64(part.mid(body)));
        at = next;
    }
    return out;
}

} // namespace testsupport
