#include "config/ConfigDatabase.h"
#include "forwarders/GcpDataForwarder.h"
#include "protocol/ActionCommands.h"
#include "protocol/Notifications.h"
#include "serial/MyQSerialPort.h"
#include "support/HttpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingLink.h"
#include "support/TestCertificates.h"
#include "support/TestCredential.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegExp>
#include <QTest>
#include <QTimer>

namespace {

QByteArray fromBase64Url(const QByteArray &text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("%s", qPrintable(file.errorString()));
}

/// The message of a publish request.
QJsonObject messageOf(const HttpServer::Request &request)
{
    const QByteArray data = request.body.mid(int(qstrlen("{'messages':[{'data':'")));
    return QJsonDocument::fromJson(fromBase64Url(data.left(data.indexOf('\'')))).object();
}

constexpr char publishPath[] = "/v1/projects/proj/topics/top%20ic:publish";

} // namespace

class TestGcp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tokenThenPublish();
    void postponedMessagesAreFlushedInOrder();
    void postponedMessagesOutliveTheirRadio();
    void refusedToken_data();
    void refusedToken();
    void rubbishForAToken_data();
    void rubbishForAToken();
    void expiredToken();
    void requestPeriod();
    void secretsWithoutAKey_data();
    void secretsWithoutAKey();
    void repliesAfterTheEndDoNothing();

private:
    QByteArray secret() const { return m_credential.secret(m_server->url() + QStringLiteral("/token")); }
    void setSecret(const QByteArray &secret) const;
    void say(RecordingLink &link, const QByteArray &frame);
    QList<HttpServer::Request> requestsTo(const QByteArray &path) const;
    int tokenRequests() const { return requestsTo("/token").size(); }
    QStringList published() const;
    void waitForToken();

    TestDatabase m_file;
    TestCertificates m_certificates;
    TestCredential m_credential;
    QScopedPointer<HttpServer> m_server;
    HttpServer::Answer m_tokenAnswer;
    HttpServer::Answer m_publishAnswer;
    int m_id = -1;
    QScopedPointer<GcpDataForwarder> m_forwarder;
    QScopedPointer<RecordingLink> m_link;
};

void TestGcp::initTestCase()
{
    ConfigDatabase::getInstance(m_file.path());
    m_file.setKey(QStringLiteral("owner_email"), QStringLiteral("chef@example.org"));
}

void TestGcp::init()
{
    m_tokenAnswer = {200, "OK", R"({"access_token":"t0k","expires_in":3599})"};
    m_publishAnswer = {200, "OK", R"({"messageIds":["1"]})"};
    m_server.reset(new HttpServer(&m_certificates));
    m_server->answer = [this](const HttpServer::Request &request) {
        return request.path == "/token" ? m_tokenAnswer : m_publishAnswer;
    };
    m_id = m_file.addForwarder(
        QStringLiteral("GCP"), m_server->url(), 0, QString::fromLatin1(secret()), QStringLiteral("top ic"));
    m_forwarder.reset(new GcpDataForwarder(nullptr, m_id));
    m_link.reset(new RecordingLink(QStringLiteral("Équipe"), QStringLiteral("ttyUSB0")));
    m_link->config()->esn = QStringLiteral("28940001");
    connect(m_link.data(), &RecordingLink::dataReceived, m_forwarder.data(), &DataForwarder::forward);
    connect(m_link.data(), &RecordingLink::dataSent, m_forwarder.data(), &DataForwarder::forwardSent);
}

void TestGcp::cleanup()
{
    m_forwarder.reset();
    m_server.reset();
}

void TestGcp::setSecret(const QByteArray &secret) const
{
    m_file.run(QStringLiteral("UPDATE data_forwarder SET secret = ? WHERE ids = ?"),
        {QString::fromLatin1(secret), m_id});
}

void TestGcp::say(RecordingLink &link, const QByteArray &frame)
{
    const auto response = QSharedPointer<UnsollicitedCommandResponse>::create(&link, frame);
    response->stampNow();
    emit link.dataReceived(response);
    response->setParent(nullptr); // as an adapter lets go of what is shared
}

QList<HttpServer::Request> TestGcp::requestsTo(const QByteArray &path) const
{
    QList<HttpServer::Request> result;
    for (const HttpServer::Request &request : qAsConst(m_server->requests)) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

QStringList TestGcp::published() const
{
    QStringList result;
    for (const HttpServer::Request &request : requestsTo(publishPath))
        result.append(messageOf(request).value(QLatin1String("rawData")).toString());
    return result;
}

void TestGcp::waitForToken()
{
    QTRY_COMPARE(tokenRequests(), 1);
    QTest::qWait(100); // the answer is on its way
}

void TestGcp::tokenThenPublish()
{
    QCOMPARE(
        m_file.value(QStringLiteral("SELECT status FROM data_forwarder WHERE ids = %1").arg(m_id)).toInt(),
        0);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    waitForToken();
    const HttpServer::Request request = requestsTo("/token").first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    const QByteArray grant = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=";
    QVERIFY(request.body.startsWith(grant));

    const QList<QByteArray> parts = request.body.mid(grant.size()).split('.');
    QCOMPARE(parts.size(), 3);
    QVERIFY(!request.body.mid(grant.size()).contains('=') && !request.body.contains('+')
        && !request.body.contains('/'));
    QCOMPARE(fromBase64Url(parts.at(0)), QByteArray(R"({"alg":"RS256","kid":"key-1","typ":"JWT"})"));
    const QByteArray claims = fromBase64Url(parts.at(1));
    const qint64 issued =
        QJsonDocument::fromJson(claims).object().value(QLatin1String("iat")).toVariant().toLongLong();
    QVERIFY(issued >= before && issued <= QDateTime::currentSecsSinceEpoch());
    QCOMPARE(QString::fromUtf8(claims),
        QStringLiteral(
            "{\"aud\":\"%1/token\",\"exp\":%2,\"iat\":%3,\"iss\":\"robot@example.org\",\"scope\":"
            "\"https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/pubsub\"}")
            .arg(m_server->url())
            .arg(issued + 1800)
            .arg(issued));

    const QString folder = m_file.folder();
    writeFile(folder + QStringLiteral("/key.pem"), m_credential.privateKey());
    writeFile(folder + QStringLiteral("/input"), parts.at(0) + '.' + parts.at(1));
    writeFile(folder + QStringLiteral("/signature"), fromBase64Url(parts.at(2)));
    runOpenssl(folder, QStringLiteral("pkey -in key.pem -pubout -out pub.pem"));
    QCOMPARE(runOpenssl(folder, QStringLiteral("dgst -sha256 -verify pub.pem -signature signature input")),
        QByteArray("Verified OK\n"));

    say(*m_link, QByteArray("*NTF,\0é>>>???", 14));
    QTRY_COMPARE(published().size(), 1);
    const HttpServer::Request publish = requestsTo(publishPath).first();
    QCOMPARE(publish.method, QByteArray("POST"));
    QCOMPARE(publish.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(publish.headers.value("authorization"), QByteArray("Bearer t0k"));
    const QByteArray data = publish.body.mid(22).chopped(4);
    QCOMPARE(publish.body, "{'messages':[{'data':'" + data + "'}]}");
    QVERIFY(!data.contains('=') && !data.contains('+') && !data.contains('/'));

    const QByteArray json = fromBase64Url(data);
    const QString date = messageOf(publish).value(QLatin1String("transmissionDate")).toString();
    QVERIFY(QRegExp(QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")).exactMatch(date));
    QCOMPARE(QString::fromUtf8(json),
        QStringLiteral(
            "{\"owner_dept\":\"undefined\",\"owner_email\":\"chef@example.org\",\"port\":\"ttyUSB0\","
            "\"portDesc\":\"Équipe\",\"radioBand\":\"UHF\",\"radioModel\":\"ICF-4162\",\"rawData\":"
            "\"*NTF,\\u0000é>>>???\",\"source\":\"%1\",\"transmissionDate\":\"%2\",\"trx\":\"RX\"}")
            .arg(QHostInfo::localHostName(), date));
    QVERIFY(
        m_file.waitForValue(QStringLiteral("SELECT status FROM data_forwarder WHERE ids = %1").arg(m_id), 3));
}

void TestGcp::postponedMessagesAreFlushedInOrder()
{
    LogCapture log;
    emit m_link->dataSent(QSharedPointer<DpmrKillCommand>::create(nullptr, QStringLiteral("7")));
    say(*m_link, "one");
    say(*m_link, "two");
    const QString line =
        QStringLiteral("forwarder id= %1  postponed frame : forwarder is not ready ( %2 )").arg(m_id);
    QCOMPARE(log.texts(QtInfoMsg), (QStringList{line.arg(0), line.arg(0), line.arg(1)}));
    waitForToken();
    QTest::qWait(200);
    QVERIFY2(published().isEmpty(), "the token alone sends nothing");

    QElapsedTimer clock;
    clock.start();
    say(*m_link, "live");
    QTRY_COMPARE(published().size(), 4);
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(published().first(), QStringLiteral("live"));
    QStringList rest = published().mid(1); // posted in one go: the server may see them in any order
    rest.sort();
    QCOMPARE(rest,
        (QStringList{QStringLiteral("*SET,DPMR,TXSTAT,IND,7,0047312,30,ACK"), QStringLiteral("one"),
            QStringLiteral("two")}));
}

void TestGcp::postponedMessagesOutliveTheirRadio()
{
    say(*m_link, "last words");
    const auto command = QSharedPointer<DisplayTextCommand>::create(
        m_link.data(), QStringLiteral("Hello <name> and good morning"), 5000);
    emit m_link->dataSent(command);
    MyQSerialPort closedPort;
    command->execute(&closedPort); // a long text moves on; what is published is what was announced
    command->setParent(nullptr);
    m_link.reset();
    RecordingLink other;
    connect(&other, &RecordingLink::dataReceived, m_forwarder.data(), &DataForwarder::forward);
    waitForToken();
    say(other, "live");
    QTRY_COMPARE(published().size(), 3);
    QVERIFY(published().contains(QStringLiteral("*SET,UI,TEXT,Hello Équipe and good morning")));
    for (const HttpServer::Request &request : requestsTo(publishPath)) {
        const QJsonObject message = messageOf(request);
        const bool isLive = message.value(QLatin1String("rawData")).toString() == QLatin1String("live");
        QCOMPARE(message.value(QLatin1String("portDesc")).toString(),
            isLive ? QString() : QStringLiteral("Équipe"));
        QCOMPARE(message.value(QLatin1String("radioModel")).toString(),
            isLive ? QStringLiteral("unknown") : QStringLiteral("ICF-4162"));
    }
}

void TestGcp::refusedToken_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("line");
    const QString credentials = QStringLiteral("GcpDataForwarder : invalid credentials.");
    QTest::newRow("401") << 401 << QByteArray("Unauthorized") << credentials;
    QTest::newRow("403") << 403 << QByteArray("Forbidden") << credentials;
    QTest::newRow("500") << 500 << QByteArray("Broken")
                         << "GcpDataForwarder : Unhandled HTTP response : code= 500  reason= \"Broken\"";
    QTest::newRow("no answer") << 0 << QByteArray()
                               << "GcpDataForwarder : Unhandled HTTP response : code= 0  reason= \"\"";
}

void TestGcp::refusedToken()
{
    QFETCH(int, code);
    QFETCH(QByteArray, reason);
    QFETCH(QString, line);
    m_tokenAnswer = {code, reason, {}};
    LogCapture log;
    QTRY_COMPARE(log.texts(QtInfoMsg), QStringList(line));
    say(*m_link, "postponed");
    QCOMPARE(log.count(QStringLiteral("postponed frame")), 1);

    m_tokenAnswer = {200, "OK", R"({"access_token":"second"})"};
    const int requests = tokenRequests(); // a connection that is cut may be tried more than once
    QMetaObject::invokeMethod(m_forwarder.data(), "reconnect");
    QTest::qWait(50);
    QCOMPARE(tokenRequests(), requests); // the period of the first request is not over
    QMetaObject::invokeMethod(m_forwarder.data(), "abortReconnect");
    QMetaObject::invokeMethod(m_forwarder.data(), "reconnect");
    QTRY_COMPARE(tokenRequests(), requests + 1);
    QTest::qWait(100);
    say(*m_link, "live");
    QTRY_COMPARE(published(), (QStringList{QStringLiteral("live"), QStringLiteral("postponed")}));
    QCOMPARE(requestsTo(publishPath).last().headers.value("authorization"), QByteArray("Bearer second"));
}

void TestGcp::rubbishForAToken_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("no JSON") << QByteArray("<html>");
    QTest::newRow("no token") << QByteArray("{}");
    QTest::newRow("a header of its own") << QByteArray(R"({"access_token":"t\r\nX-Evil: 1"})");
}

void TestGcp::rubbishForAToken()
{
    QFETCH(QByteArray, answer);
    m_tokenAnswer.body = answer;
    LogCapture log;
    QTRY_COMPARE(log.texts(QtInfoMsg),
        QStringList(QStringLiteral("GcpDataForwarder : the answer holds no access token.")));
    say(*m_link, "postponed");
    QCOMPARE(log.count(QStringLiteral("postponed frame")), 1);
}

void TestGcp::expiredToken()
{
    waitForToken();
    m_publishAnswer = {200, "OK", {}};
    say(*m_link, "first"); // an accepted one ends the request period
    QTRY_COMPARE(published().size(), 1);
    QTest::qWait(100);
    m_publishAnswer = {401, "Unauthorized", {}};
    LogCapture log;
    say(*m_link, "not kept");
    QTRY_COMPARE(log.count(QStringLiteral("GcpDataForwarder : invalid credentials.")), 1);
    say(*m_link, "postponed");
    m_publishAnswer = {200, "OK", {}};
    QTRY_COMPARE_WITH_TIMEOUT(tokenRequests(), 2, 7000); // five seconds later, by itself
    QTest::qWait(100);
    say(*m_link, "live");
    QTRY_COMPARE(published().mid(2), (QStringList{QStringLiteral("live"), QStringLiteral("postponed")}));
}

void TestGcp::requestPeriod()
{
    m_tokenAnswer.code = -1; // the server says nothing
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE(tokenRequests(), 1);
    QVERIFY(clock.elapsed() >= 900);
    QTimer retry; // a frame would do the same
    connect(&retry, &QTimer::timeout, m_forwarder.data(),
        [this] { QMetaObject::invokeMethod(m_forwarder.data(), "reconnect"); });
    retry.start(100);
    QTRY_COMPARE_WITH_TIMEOUT(tokenRequests(), 2, 14000);
    QVERIFY(clock.elapsed() >= 10400);
}

void TestGcp::secretsWithoutAKey_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no base64") << QByteArray("!!!! not base64 !!!!");
    QTest::newRow("no JSON") << QByteArray("hello").toBase64();
    QTest::newRow("no key") << QByteArray("{}").toBase64();
    QTest::newRow("rubbish for a key")
        << QByteArray(R"({"private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})")
               .toBase64();
    QTest::newRow("elliptic key") << QJsonDocument(
        QJsonObject{{QStringLiteral("private_key"),
            QString::fromLatin1(runOpenssl(QStringLiteral("."),
                QStringLiteral("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1")))}})
                                         .toJson()
                                         .toBase64();
}

void TestGcp::secretsWithoutAKey()
{
    QFETCH(QByteArray, secret);
    setSecret(secret);
    LogCapture log;
    QTRY_COMPARE(log.texts(QtInfoMsg),
        QStringList(QStringLiteral("Unable to parse private key - check GCP secret in configuration")));
    QTest::qWait(50);
    QVERIFY(m_server->requests.isEmpty());

    setSecret(this->secret()); // corrected without a restart
    QMetaObject::invokeMethod(m_forwarder.data(), "abortReconnect");
    QMetaObject::invokeMethod(m_forwarder.data(), "reconnect");
    QTRY_COMPARE(tokenRequests(), 1);
}

void TestGcp::repliesAfterTheEndDoNothing()
{
    waitForToken();
    LogCapture log;
    m_publishAnswer.code = -1;
    say(*m_link, "on its way");
    QTRY_COMPARE(published().size(), 1);
    m_forwarder.reset();
    m_server.reset();
    QTest::qWait(100);
    QVERIFY(log.texts().isEmpty());
}

QTEST_GUILESS_MAIN(TestGcp)
#include "tst_gcp.moc"
