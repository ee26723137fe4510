// The publisher signature on a patcher: only a whole, unchanged file signed
// by the configured key passes; every other case fails.
#include "platform/publishersignature.h"
#include "tests/support/releasefixture.h"

#include <QTemporaryDir>
#include <QtTest>

class TestPublisherSignature : public QObject
{
    Q_OBJECT
private slots:
    void verify_data()
    {
        QTest::addColumn<QString>("keyCase");
        QTest::addColumn<QString>("sigCase");
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<bool>("expected");
        // Only the two "good" rows, with the publisher's key in either form and an untouched file,
        // pass.
        QTest::newRow("good") << "publisher"
                              << "good" << false << true;
        QTest::newRow("good, key as configured on one line") << "oneline"
                                                             << "good" << false << true;
        QTest::newRow("no .sig") << "publisher"
                                 << "none" << false << false;
        QTest::newRow("signed with another key") << "publisher"
                                                 << "other" << false << false;
        QTest::newRow("file changed after signing") << "publisher"
                                                    << "good" << true << false;
        QTest::newRow("truncated .sig") << "publisher"
                                        << "truncated" << false << false;
        QTest::newRow(".sig with a byte more") << "publisher"
                                               << "long" << false << false;
        QTest::newRow("no key configured") << "none"
                                           << "good" << false << false;
        QTest::newRow("broken key") << "broken"
                                    << "good" << false << false;
        QTest::newRow("key of another kind (RSA)") << "rsa"
                                                   << "good" << false << false;
    }

    void verify()
    {
        QFETCH(QString, keyCase);
        QFETCH(QString, sigCase);
        QFETCH(bool, tamper);
        QFETCH(bool, expected);

        // Fresh key pairs on every row; "other" signs the same content with a key that is not
        // configured.
        const ReleaseFixture::KeyPair publisher = ReleaseFixture::makeKeyPair();
        const ReleaseFixture::KeyPair other = ReleaseFixture::makeKeyPair();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("patch"));
        const QByteArray content = ReleaseFixture::patcherScript();
        QVERIFY(ReleaseFixture::writeFile(file, content));
        const QByteArray good = ReleaseFixture::sign(content, publisher);
        // The fixture's signature is 64 bytes, so "truncated" keeps 40 and "long" has 65.
        QCOMPARE(good.size(), 64);
        // "none" writes no .sig file at all.
        if (sigCase == QLatin1String("good"))
            QVERIFY(ReleaseFixture::writeFile(file + ".sig", good));
        else if (sigCase == QLatin1String("other"))
            QVERIFY(ReleaseFixture::writeFile(file + ".sig", ReleaseFixture::sign(content, other)));
        else if (sigCase == QLatin1String("truncated"))
            QVERIFY(ReleaseFixture::writeFile(file + ".sig", good.left(40)));
        else if (sigCase == QLatin1String("long"))
            QVERIFY(ReleaseFixture::writeFile(file + ".sig", good + 'x'));
        // Appended after signing, so the good signature no longer covers the file.
        if (tamper)
            QVERIFY(ReleaseFixture::writeFile(file, content + "rm -rf \"$2\"\n"));

        QByteArray key;
        // "none" leaves the key empty.
        if (keyCase == QLatin1String("publisher"))
            key = publisher.publicPem;
        else if (keyCase == QLatin1String("oneline"))
            key = PublisherSignature::keyFromConfigText(publisher.configText());
        else if (keyCase == QLatin1String("broken"))
            key = publisher.publicPem.left(40) + "garbage\n-----END PUBLIC KEY-----\n";
        else if (keyCase == QLatin1String("rsa")) {
            // A 2048-bit RSA key written as a PEM public key into a memory BIO; the data belongs
            // to the BIO, so it is copied before BIO_free.
            EVP_PKEY *rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
            BIO *bio = BIO_new(BIO_s_mem());
            PEM_write_bio_PUBKEY(bio, rsa);
            char *data = nullptr;
            const long len = BIO_get_mem_data(bio, &data);
            key = QByteArray(data, int(len));
            BIO_free(bio);
            EVP_PKEY_free(rsa);
        }
        QString error;
        QCOMPARE(PublisherSignature::verify(file, key, &error), expected);
        // An error text is set exactly when verification fails.
        QCOMPARE(error.isEmpty(), expected);
    }

    void keyFromConfigTextKeepsARealPem()
    {
        const ReleaseFixture::KeyPair pair = ReleaseFixture::makeKeyPair();
        // A real PEM comes back trimmed, and the one-line config form gives the same bytes.
        QCOMPARE(PublisherSignature::keyFromConfigText(QString::fromLatin1(pair.publicPem)), pair.publicPem.trimmed());
        QCOMPARE(PublisherSignature::keyFromConfigText(pair.configText()), pair.publicPem.trimmed());
    }
};

QTEST_GUILESS_MAIN(TestPublisherSignature)
#include "test_publishersignature.moc"
