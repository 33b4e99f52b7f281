// Records split by LF alone (TextLines with RecordText), as the recorder frames the port's bytes
// and the desktop follows a recorder's CSV file.
#include <QtTest>
#include <random>

#include "device/text_lines.h"

using namespace orvanel;

namespace {
// What the handler is told, one word each: "line:<text>" with its number, "long:<first bytes>",
// "end" at the LF of a long line.
struct Told {
    QStringList words;
    std::int64_t lastNumber = 0;
    void line(const char* text, std::size_t size, std::int64_t number) {
        QVERIFY(number == lastNumber + 1);
        lastNumber = number;
        words << QStringLiteral("line:") + QString::fromLatin1(text, static_cast<int>(size));
    }
    void tooLong(const char* text, std::size_t size, std::int64_t number) {
        QVERIFY(number == lastNumber + 1);
        words << QStringLiteral("long:") + QString::fromLatin1(text, static_cast<int>(size));
    }
    void longLineEnded(std::int64_t number) {
        QVERIFY(number == lastNumber + 1);
        lastNumber = number;
        words << QStringLiteral("end");
    }
};
}  // namespace

class TestRecordLines : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void longRecordInPieces();
};

void TestRecordLines::rules_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("atLineStart");  // after the text
    // keep is 5 bytes.
    QTest::newRow("lines") << QByteArray("ab\ncd\n") << QStringList{"line:ab", "line:cd"} << true;
    QTest::newRow("CR is the line's own")
        << QByteArray("ab\r\n\rc\n") << QStringList{"line:ab\r", "line:\rc"} << true;
    QTest::newRow("empty lines count")
        << QByteArray("\n\nx\n") << QStringList{"line:", "line:", "line:x"} << true;
    QTest::newRow("torn tail waits") << QByteArray("ab\ncd") << QStringList{"line:ab"} << false;
    QTest::newRow("no Ctrl-Z, no byte order mark") << QByteArray(
                                                          "\xEF\xBB\xBF"
                                                          "a\n\x1A"
                                                          "b\n")
                                                   << QStringList{QString::fromLatin1("line:\xEF\xBB\xBF"
                                                                                      "a"),
                                                                  "line:\x1A"
                                                                  "b"}
                                                   << true;
    QTest::newRow("as long as kept") << QByteArray("12345\n") << QStringList{"line:12345"} << true;
    QTest::newRow("one byte longer") << QByteArray("123456\nok\n")
                                     << QStringList{"long:12345", "end", "line:ok"} << true;
    QTest::newRow("long line torn") << QByteArray("ok\n1234567890") << QStringList{"line:ok", "long:12345"}
                                    << false;
    QTest::newRow("two long lines") << QByteArray("aaaaaaa\nbbbbbbbbbbbb\nc\n")
                                    << QStringList{"long:aaaaa", "end", "long:bbbbb", "end", "line:c"}
                                    << true;
}

// Every text fed whole, and cut at every place into two blocks and into blocks of one byte: the
// handler is told the same.
void TestRecordLines::rules() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, words);
    QFETCH(bool, atLineStart);
    const auto run = [&](const QList<QByteArray>& blocks) {
        TextLines<RecordText> lines(5);
        Told told;
        for (const QByteArray& b : blocks) QVERIFY(lines.feed(b.constData(), std::size_t(b.size()), told));
        QCOMPARE(told.words, words);
        QCOMPARE(lines.atLineStart(), atLineStart);
        QVERIFY(lines.pending() <= 5);
    };
    run({text});
    for (int cut = 1; cut < text.size(); ++cut) run({text.left(cut), text.mid(cut)});
    QList<QByteArray> bytes;
    for (char c : text) bytes << QByteArray(1, c);
    run(bytes);
}

// A long record (300,000 lines of every length up to twice the kept one) in blocks cut at random,
// against a split of the whole by hand.
void TestRecordLines::longRecordInPieces() {
    constexpr std::size_t kKeep = 64;
    std::mt19937 random(7);
    QByteArray text;
    QStringList expected;
    for (int i = 0; i < 300000; ++i) {
        const int length = int(random() % (2 * kKeep + 2));
        QByteArray line(length, 'a' + char(i % 26));
        if (length > 0 && random() % 4 == 0) line[length - 1] = '\r';
        text += line + '\n';
        if (std::size_t(length) <= kKeep)
            expected << QStringLiteral("line:") + QString::fromLatin1(line);
        else
            expected << QStringLiteral("long:") + QString::fromLatin1(line.left(kKeep))
                     << QStringLiteral("end");
    }
    TextLines<RecordText> lines(kKeep);
    Told told;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype size = std::min<qsizetype>(text.size() - at, qsizetype(1 + random() % 300));
        lines.feed(text.constData() + at, std::size_t(size), told);
        at += size;
    }
    QCOMPARE(told.words.size(), expected.size());
    QCOMPARE(told.words, expected);
    QCOMPARE(lines.lines(), 300000);
    QVERIFY(lines.atLineStart());
}

QTEST_GUILESS_MAIN(TestRecordLines)
#include "test_record_lines.moc"
