// What Windows reads of each program of the zip before it runs it: the icon, the version
// information Explorer shows, and the manifest (long paths, each monitor's own scale, Windows 10
// and 11, the user's own rights, the system's controls in this Windows' look).
#include <windows.h>
// after windows.h
#include <winver.h>

#include <QDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <vector>

namespace {
// Also turns every forward slash into a backslash. The version paths built below hold only
// backslashes, so they pass unchanged. The string is a temporary, so a c_str() taken from it is
// good only within the same call expression.
std::wstring wide(const QString& s) {
    return QDir::toNativeSeparators(s).toStdWString();
}

// A string of the version information's first language and code page.
QString versionString(const QString& program, const QString& key) {
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide(program).c_str(), &handle);
    // A size of zero means no version information could be read. The empty string returned here,
    // as for each failure below, then fails the caller's comparison.
    if (size == 0) return {};
    std::vector<char> data(size);
    if (!::GetFileVersionInfoW(wide(program).c_str(), 0, size, data.data())) return {};
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    UINT length = 0;
    // The query copies nothing: it points translation into data, so data has to outlive each use
    // of it. For this block length counts bytes, and one language and code page pair takes four.
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                          &length) ||
        length < sizeof(Translation))
        return {};
    // Both numbers are four hexadecimal digits with leading zeros, as the block's name is spelled:
    // language 0x0409 and code page 0x04b0 with key FileVersion give
    // \StringFileInfo\040904b0\FileVersion. Without the padding the lookup would miss.
    const QString path = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                             .arg(translation->language, 4, 16, QLatin1Char('0'))
                             .arg(translation->codePage, 4, 16, QLatin1Char('0'))
                             .arg(key);
    wchar_t* value = nullptr;
    if (!::VerQueryValueW(data.data(), wide(path).c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return {};
    // Copies up to the terminating null, so the result survives the release of data.
    return QString::fromWCharArray(value);
}

// The program's resources, loaded as data (not run).
class Resources {
public:
    explicit Resources(const QString& program)
        : m_module(::LoadLibraryExW(wide(program).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Resources() {
        if (m_module) ::FreeLibrary(m_module);
    }
    // Ask this before the other methods: given a null module, FindResourceW searches the running
    // test's own executable instead of failing.
    bool loaded() const { return m_module != nullptr; }
    QByteArray manifest() const {
        const HRSRC found =
            ::FindResourceW(m_module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
        if (!found) return {};
        const HGLOBAL data = ::LoadResource(m_module, found);
        // The resource has no terminating null to rely on, so its size is passed. The bytes are
        // copied because the originals go when the module is freed.
        return QByteArray(static_cast<const char*>(::LockResource(data)),
                          static_cast<int>(::SizeofResource(m_module, found)));
    }
    bool hasIcon(int size) const {
        const HANDLE icon = ::LoadImageW(m_module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
        // Loaded without LR_SHARED, the icon belongs to this method. After this only the handle's
        // value is compared.
        if (icon) ::DestroyIcon(static_cast<HICON>(icon));
        return icon != nullptr;
    }

private:
    HMODULE m_module;
};

// The text of each element of the manifest by its name (the last of a name wins), and its
// attributes as element.name=value.
QMap<QString, QString> manifestTexts(const QByteArray& xml, QStringList& attributes) {
    QMap<QString, QString> texts;
    // The elements now open, outermost first, so the last is the one that text and attributes
    // belong to.
    QStringList open;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                open << reader.name().toString();
                // A list keeps repeats that the map would overwrite: the test looks for two
                // different assemblyIdentity.name entries.
                for (const QXmlStreamAttribute& a : reader.attributes())
                    attributes << open.last() + QLatin1Char('.') + a.name().toString() + QLatin1Char('=') +
                                      a.value().toString();
                break;
            case QXmlStreamReader::EndElement:
                open.removeLast();
                break;
            case QXmlStreamReader::Characters:
                // Indentation between elements is skipped, or it would be stored as empty text for
                // the parent.
                if (!reader.isWhitespace() && !open.isEmpty())
                    texts[open.last()] = reader.text().toString().trimmed();
                break;
            default:
                break;
        }
    }
    // Malformed XML ends the loop and lands here. So does an empty manifest, which the reader
    // reports as a premature end.
    if (reader.hasError()) texts[QStringLiteral("error")] = reader.errorString();
    return texts;
}
}  // namespace

class TestWindowsResources : public QObject {
    Q_OBJECT
private slots:
    void eachProgram_data();
    void eachProgram();
};

// An unset variable gives an empty path, which fails the row at its file check.
void TestWindowsResources::eachProgram_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("description");
    QTest::newRow("orvanel-tavelin") << qEnvironmentVariable("ORVANEL_APP") << "monitor and control";
    QTest::newRow("orvanel-recorder")
        << qEnvironmentVariable("ORVANEL_RECORDER") << "status lines into log files";
    QTest::newRow("orvanel-stability") << qEnvironmentVariable("ORVANEL_STABILITY") << "frequency stability";
}

// A failed check returns at once and ends only this row; the other programs are still tested.
void TestWindowsResources::eachProgram() {
    QFETCH(QString, program);
    QFETCH(QString, description);
    QVERIFY2(QFileInfo(program).isFile(), qPrintable(program));
    const QString name = QFileInfo(program).completeBaseName();

    QCOMPARE(versionString(program, QStringLiteral("FileVersion")), QStringLiteral(ORVANEL_VERSION));
    QCOMPARE(versionString(program, QStringLiteral("ProductVersion")), QStringLiteral(ORVANEL_VERSION));
    QCOMPARE(versionString(program, QStringLiteral("ProductName")), QStringLiteral("Orvanel Tavelin"));
    QCOMPARE(versionString(program, QStringLiteral("OriginalFilename")), name + QStringLiteral(".exe"));
    QVERIFY(versionString(program, QStringLiteral("FileDescription")).contains(description));
    QVERIFY(versionString(program, QStringLiteral("LegalCopyright"))
                .contains(QStringLiteral("GPL version 3 or later")));

    const Resources resources(program);
    QVERIFY(resources.loaded());
    for (int size : {16, 32, 48, 256}) QVERIFY2(resources.hasIcon(size), qPrintable(QString::number(size)));

    QStringList attributes;
    const QMap<QString, QString> texts = manifestTexts(resources.manifest(), attributes);
    // Checked first so that a parse failure shows the reader's message, not a missing setting.
    QVERIFY2(!texts.contains(QStringLiteral("error")), qPrintable(texts.value(QStringLiteral("error"))));
    QCOMPARE(texts.value(QStringLiteral("longPathAware")), QStringLiteral("true"));
    QCOMPARE(texts.value(QStringLiteral("dpiAware")), QStringLiteral("true/pm"));
    // The value may be a comma-separated list in order of preference, so only its beginning is
    // fixed.
    QVERIFY(texts.value(QStringLiteral("dpiAwareness")).startsWith(QStringLiteral("PerMonitorV2")));
    QVERIFY(attributes.contains(
        QStringLiteral("supportedOS.Id={8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")));  // 10 and 11
    QVERIFY(attributes.contains(QStringLiteral("requestedExecutionLevel.level=asInvoker")));
    QVERIFY(attributes.contains(QStringLiteral("assemblyIdentity.name=Microsoft.Windows.Common-Controls")));
    QVERIFY(attributes.contains(QStringLiteral("assemblyIdentity.name=OrvanelTavelin.") + name));
}

QTEST_GUILESS_MAIN(TestWindowsResources)
#include "test_windows_resources.moc"
