/*
 * Tests the help system at three levels: the topic map that turns context numbers into page#anchor
 * targets, the shipped HTML pages with their links and anchors, and the single help window that
 * ShowHelpTopic, ShowHelpContents and ShowHelpOnHelp open. Page checks read files from
 * HelpDirectory() and parse them with QTextDocument, so anchors and links count only as Qt's
 * rich-text parser reads them. Window tests share one process-wide help window, help directory and
 * context handler, which the fixture resets before and after each test. They pump events with
 * SettleWindow so that shows, resizes and scrolls take effect before anything is asserted.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <set>

#include "Help.h"
#include "HelpContext.h"
#include "HelpTopics.h"
#include "HelpWindow.h"
#include "Waiting.h"

namespace {

// The context numbers the program's windows ask for: import window, import format, environment
// preferences, and the four pages of the reconstruction preferences.
const int DialogTopics[] = {17, 18, 19, 22, 23, 24, 25};

// Decodes the page as UTF-8, or returns an empty string when the file cannot be opened, so callers
// take an empty result as "no such page"; a page that exists but is empty reads the same way.
QString ReadPage(const QString& page)
{
    QFile file(QDir(HelpDirectory()).absoluteFilePath(page));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// What the help browser sees of a page: its anchors and the links it offers.
struct PageLinks {
    // Every anchor name that any fragment carries; a link's #fragment must be one of these to land
    // somewhere.
    std::set<QString> anchors;
    // Link targets exactly as written in href, including bare "#name" links to the same page.
    std::set<QString> hrefs;
};

// Walks every block and every fragment of the parsed document, collecting anchor names and
// non-empty hrefs from each fragment's character format; the sets drop duplicates, so a link
// repeated on a page counts once.
PageLinks LinksOf(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    PageLinks links;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            for (const QString& name : f.anchorNames()) links.anchors.insert(name);
            if (f.isAnchor() && !f.anchorHref().isEmpty()) links.hrefs.insert(f.anchorHref());
        }
    }
    return links;
}

// A load failure is recorded as a test failure with the parser's message, but the map is still
// returned, possibly empty, so the caller's checks go on to report each missing topic.
THelpTopicMap ShippedMap()
{
    THelpTopicMap map;
    QString error;
    EXPECT_TRUE(map.Load(QDir(HelpDirectory()).absoluteFilePath(HelpContextMapFile), &error)) << error.toStdString();
    return map;
}

// Several passes let events that were posted while earlier ones were handled also run before the
// test looks at the window.
void SettleWindow()
{
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Each test starts without a help window and with the pages beside the program.
class HelpWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty directory restores the default location beside the program, and releasing the
        // window makes the next ShowHelp call build a fresh one.
        SetHelpDirectory({});
        ReleaseHelpWindow();
    }
    void TearDown() override
    {
        // Clears all three pieces of global state, including the handler that InstallHelpHandler
        // sets in some tests, so no test sees another test's window, folder or handler.
        ReleaseHelpWindow();
        SetHelpDirectory({});
        SetHelpContextHandler({});
    }
    // Precondition: a help window is open, because HelpWindowIfOpen() is dereferenced without a
    // check.
    static QUrl Source() { return HelpWindowIfOpen()->Browser()->source(); }
};

}  // namespace

// The text mixes CRLF endings, a comment, a blank line, leading spaces and a tab separator; a
// target with no # gets an empty anchor, and an unmapped topic gives null.
TEST(HelpTopicMapTest, ReadsTopicsSkippingCommentsBlankLinesAndCarriageReturns)
{
    THelpTopicMap map;
    QString error;
    ASSERT_TRUE(map.Parse("# comment\r\n\r\n17 import.html#window\r\n  18\timportformat.html#format  \n19 envprefs.html\n",
                          &error))
        << error.toStdString();
    EXPECT_EQ(map.Topics(), (std::vector<int>{17, 18, 19}));
    ASSERT_NE(map.Find(17), nullptr);
    EXPECT_EQ(*map.Find(17), (HelpTarget{"import.html", "window"}));
    EXPECT_EQ(*map.Find(18), (HelpTarget{"importformat.html", "format"}));
    EXPECT_EQ(*map.Find(19), (HelpTarget{"envprefs.html", ""}));
    EXPECT_EQ(map.Find(20), nullptr);
}

// Each case gets a fresh map so that no rejection can leak into the next one; every rejection must
// name its line, and the last case shows that a repeated topic is an error rather than an
// override.
TEST(HelpTopicMapTest, RejectsLinesThatAreNotTopicsAndNamesTheLine)
{
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"17\n", "number without page"},
        {"x17 import.html\n", "not a number"},
        {"-1 import.html\n", "negative number"},
        {"17 #window\n", "anchor without page"},
        {"17 ../secret.html\n", "path out of the folder"},
        {"17 /etc/passwd\n", "absolute path"},
        {"17 sub\\page.html\n", "backslash path"},
        {"17 a.html b.html\n", "two targets"},
        {"17 a.html#x#y\n", "two anchors"},
        {"17 a.html\n17 b.html\n", "topic twice"},
    };
    for (const Case& c : cases) {
        THelpTopicMap map;
        QString error;
        EXPECT_FALSE(map.Parse(QString::fromUtf8(c.text), &error)) << c.why;
        EXPECT_TRUE(error.startsWith("line ")) << c.why << ": " << error.toStdString();
    }
}

// The file is absent from a brand-new temporary directory, so Load must fail, leave the map empty
// and fill in a reason.
TEST(HelpTopicMapTest, MissingMapFileFailsEmpty)
{
    QTemporaryDir dir;
    THelpTopicMap map;
    QString error;
    EXPECT_FALSE(map.Load(dir.filePath("contexts.txt"), &error));
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Two checks: every context number the windows use is in the shipped map, and every map entry
// names an existing page and an anchor that page defines; an entry without an anchor fails here
// even though the parser accepts one.
TEST(HelpPagesTest, EveryDialogTopicResolvesToAnExistingPageAndAnchor)
{
    const THelpTopicMap map = ShippedMap();
    for (int topic : DialogTopics) EXPECT_NE(map.Find(topic), nullptr) << "topic " << topic << " is not in the map";
    for (int topic : map.Topics()) {
        const HelpTarget* target = map.Find(topic);
        const QString html = ReadPage(target->page);
        ASSERT_FALSE(html.isEmpty()) << "topic " << topic << ": no page " << target->page.toStdString();
        ASSERT_FALSE(target->anchor.isEmpty()) << "topic " << topic << " opens a page without an anchor";
        EXPECT_TRUE(LinksOf(html).anchors.count(target->anchor))
            << "topic " << topic << ": no anchor " << target->anchor.toStdString() << " in " << target->page.toStdString();
    }
}

// Every window of the program has its section, reachable from the contents, and the section names
// the command that opens the window as the menus spell it.
TEST(HelpPagesTest, EveryWindowHasASectionLinkedFromTheContents)
{
    struct WindowPage {
        const char* target;   // page#anchor
        const char* command;  // text the page must carry
    };
    const WindowPage windows[] = {
        {"working.html#views", "Time domain"},
        {"working.html#windows", "Engineering"},
        {"working.html#windows", "Spectra Inspector"},
        {"working.html#windows", "Annotation"},
        {"working.html#projects", "-P project.mvx"},
        {"working.html#simulator", "Splectral calibration"},
        {"import.html", "Import spectra..."},
        {"importformat.html", "Format..."},
        {"envprefs.html", "Environment..."},
        {"reconsprefs.html#analysis", "Reconstruction..."},
        {"acquisition.html#drivers", "Configure drivers..."},
        {"acquisition.html#channel", "Other channel..."},
        {"acquisition.html#calibration", "Fit to Markers"},
        {"acquisition.html#equalization", "Spectral Response Equalization"},
        {"acquisition.html#links", "Setup links..."},
        {"acquisition.html#sensdb", "Sensitivity database..."},
        {"acquisition.html#delaydb", "Delay calibration database..."},
        {"acquisition.html#camera", "CCD Parameters"},
        {"usinghelp.html", "How to Use Help"},
    };
    // Contents hrefs are compared as exact strings, so the contents page must link using the same
    // page#anchor spelling as the table.
    const PageLinks contents = LinksOf(ReadPage(HelpContentsPage));
    for (const WindowPage& w : windows) {
        const QString target = QString::fromUtf8(w.target);
        EXPECT_TRUE(contents.hrefs.count(target)) << "the contents do not link to " << w.target;
        const HelpTarget t = ParseHelpTarget(target);
        const QString html = ReadPage(t.page);
        ASSERT_FALSE(html.isEmpty()) << w.target;
        // Targets without an anchor only need their page to exist.
        if (!t.anchor.isEmpty()) {
            EXPECT_TRUE(LinksOf(html).anchors.count(t.anchor)) << w.target;
        }
        QString text = html;
        // Strips every tag and decodes only &gt; and &amp;, so a command is matched against the
        // page's plain text even when markup splits it; other entities stay encoded.
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const QString command = QString::fromUtf8(w.command);
        EXPECT_TRUE(text.contains(command)) << t.page.toStdString() << " does not mention \"" << w.command << '"';
    }
}

// Checks every HTML file in the help folder, not only pages reachable from the contents; the
// contents and help-on-help pages must be among them, and every page must link somewhere.
TEST(HelpPagesTest, EveryLinkOfEveryPageLeadsToAnExistingPageAndAnchor)
{
    const QDir dir(HelpDirectory());
    const QStringList pages = dir.entryList({"*.html"}, QDir::Files);
    ASSERT_TRUE(pages.contains(HelpContentsPage));
    ASSERT_TRUE(pages.contains(HelpOnHelpPage));
    for (const QString& page : pages) {
        const PageLinks links = LinksOf(ReadPage(page));
        EXPECT_FALSE(links.hrefs.empty()) << page.toStdString() << " links nowhere";
        for (const QString& href : links.hrefs) {
            // A same-page link such as "#x" on a.html is turned into "a.html#x" before parsing, so
            // its anchor is looked up on the page that carries it.
            const HelpTarget target = ParseHelpTarget(href.startsWith('#') ? page + href : href);
            ASSERT_FALSE(target.page.isEmpty()) << page.toStdString() << ": link " << href.toStdString();
            const QString html = ReadPage(target.page);
            ASSERT_FALSE(html.isEmpty()) << page.toStdString() << ": link to missing " << href.toStdString();
            if (!target.anchor.isEmpty()) {
                EXPECT_TRUE(LinksOf(html).anchors.count(target.anchor))
                    << page.toStdString() << ": link to missing anchor " << href.toStdString();
            }
        }
    }
}

// ShowHelpContext goes through the handler that InstallHelpHandler sets, so this covers the path a
// window's help request takes into the help window.
TEST_F(HelpWindowTest, OpensContextTopicsThroughTheDialogsHelpRequest)
{
    InstallHelpHandler();
    ShowHelpContext(18);
    SettleWindow();
    THelpWindow* window = HelpWindowIfOpen();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Source().fileName(), "importformat.html");
    EXPECT_EQ(Source().fragment(), "format");
    EXPECT_TRUE(window->Browser()->toPlainText().contains("X Values Source"));
    EXPECT_EQ(window->windowTitle(), "Morva Help - Spectrum ASCII Import Format");

    // A later section of a page is scrolled to; a second request in the same window replaces the first.
    ShowHelpContext(25);
    SettleWindow();
    // Same pointer: the second request reuses the open window instead of creating another one.
    EXPECT_EQ(HelpWindowIfOpen(), window);
    EXPECT_EQ(Source().fileName(), "reconsprefs.html");
    EXPECT_EQ(Source().fragment(), "advanced");
    // A positive scroll value shows the browser moved down to the later anchor rather than staying
    // at the top of the page.
    EXPECT_GT(window->Browser()->verticalScrollBar()->value(), 0);
}

TEST_F(HelpWindowTest, UnknownTopicShowsTheContents)
{
    // Topic 0 and a number missing from the map both fall back to the contents page instead of
    // failing.
    ShowHelpTopic(0);
    EXPECT_EQ(Source().fileName(), HelpContentsPage);
    ShowHelpTopic(9999);
    EXPECT_EQ(Source().fileName(), HelpContentsPage);
}

TEST_F(HelpWindowTest, ContentsHelpOnHelpAndNavigation)
{
    ShowHelpOnHelp();
    SettleWindow();
    THelpWindow* window = HelpWindowIfOpen();
    EXPECT_EQ(Source().fileName(), HelpOnHelpPage);
    // Back starts disabled because the first page shown has no history behind it.
    EXPECT_FALSE(window->BackAction()->isEnabled());

    // Going to the contents is recorded in the history like a followed link, which enables Back.
    window->ContentsAction()->trigger();
    EXPECT_EQ(Source().fileName(), HelpContentsPage);
    EXPECT_TRUE(window->BackAction()->isEnabled());

    // Following a link of the page, then back twice and forward once.
    window->Browser()->setSource(QUrl("envprefs.html"));
    EXPECT_EQ(Source().fileName(), "envprefs.html");
    EXPECT_TRUE(window->Browser()->toPlainText().contains("Create backup files"));
    window->BackAction()->trigger();
    window->BackAction()->trigger();
    EXPECT_EQ(Source().fileName(), HelpOnHelpPage);
    EXPECT_FALSE(window->BackAction()->isEnabled());
    EXPECT_TRUE(window->ForwardAction()->isEnabled());
    window->ForwardAction()->trigger();
    EXPECT_EQ(Source().fileName(), HelpContentsPage);

    // Asking for the page already shown at its top after scrolling away.
    window->resize(500, 300);
    SettleWindow();
    window->Browser()->verticalScrollBar()->setValue(window->Browser()->verticalScrollBar()->maximum());
    ASSERT_GT(window->Browser()->verticalScrollBar()->value(), 0);
    // Asking for the page that is already shown must still reset the view to its top.
    ShowHelpContents();
    EXPECT_EQ(window->Browser()->verticalScrollBar()->value(), 0);
}

TEST_F(HelpWindowTest, MissingPagesShowANoticeInTheWindow)
{
    // The empty temporary folder has neither pages nor a map, so every request reaches the
    // missing-page path.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    SetHelpDirectory(empty.path());

    ShowHelpContents();
    THelpWindow* window = HelpWindowIfOpen();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The notice appears inside the window, which stays visible, and it names the file that was
    // asked for.
    EXPECT_TRUE(window->Browser()->toPlainText().contains("Help page not found"));
    EXPECT_TRUE(window->Browser()->toPlainText().contains(HelpContentsPage));

    // No map and no pages: a topic falls back to the contents, which is missing too.
    ShowHelpTopic(19);
    EXPECT_TRUE(window->Browser()->toPlainText().contains("Help page not found"));

    // A map that names a page the folder lacks.
    QFile map(QDir(empty.path()).absoluteFilePath(HelpContextMapFile));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write("19 envprefs.html#envprefs\n");
    map.close();
    ShowHelpTopic(19);
    // The source still becomes the mapped page, while the text reports that page missing by name.
    EXPECT_EQ(Source().fileName(), "envprefs.html");
    EXPECT_TRUE(window->Browser()->toPlainText().contains("envprefs.html"));
    EXPECT_TRUE(window->Browser()->toPlainText().contains("Help page not found"));
}

TEST_F(HelpWindowTest, PagesAreReadAsUtf8)
{
    ShowHelpTopic(18);
    // "µ" and "ångström" stand in the import format page.
    EXPECT_TRUE(HelpWindowIfOpen()->Browser()->toPlainText().contains(QString::fromUtf8("ångström")));
}

// An application-modal dialog blocks input to every other window, so help opened from it has to be
// application-modal itself to be usable.
TEST_F(HelpWindowTest, HelpFromADialogThatWaitsComesUpModalOverIt)
{
    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    SettleWindow();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);

    // Non-modal, it would be blocked by the dialog that asked for it.
    ShowHelpTopic(18);
    THelpWindow* window = HelpWindowIfOpen();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), window);

    // Asked for again from the main window once the dialog has closed, it no longer blocks.
    window->close();
    dialog.close();
    SettleWindow();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    ShowHelpContents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
}

TEST_F(HelpWindowTest, HelpFromAWindowThatStaysOnTopStaysOnTopToo)
{
    QDialog prefs;
    prefs.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    prefs.show();
    prefs.activateWindow();
    SettleWindow();
    // The test depends on the preferences window being active when help is asked for, which some
    // platforms do not grant.
    if (QApplication::activeWindow() != &prefs) GTEST_SKIP() << "this platform does not activate windows";

    ShowHelpTopic(22);
    THelpWindow* window = HelpWindowIfOpen();
    EXPECT_TRUE(window->isVisible());
    // The help window takes on stay-on-top so the preferences window does not cover it, yet stays
    // non-modal because the preferences window is not modal.
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->windowModality(), Qt::NonModal);

    prefs.close();
    window->close();
    SettleWindow();
    ShowHelpContents();
    // Shown again with no such window active, the help window loses the flag.
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(HelpWindowTest, AnOpenHelpWindowDoesNotKeepTheProgramRunning)
{
    // The program ends when its main window closes; the help window may still be open then.
    InstallHelpHandler();
    QWidget mainWindow;
    mainWindow.show();
    ShowHelpContents();
    SettleWindow();
    ASSERT_TRUE(HelpWindowIfOpen()->isVisible());
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());

    // Closing the main window inside the loop must end exec with 0; if the help window kept the
    // program alive, only the deadline timer would end the loop, with 2.
    QTimer::singleShot(0, &mainWindow, [&] { mainWindow.close(); });
    // Ends a loop that the help window keeps running, at a deadline only that fault reaches.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stillRunning.start(std::chrono::milliseconds(waiting::kDeadline));
    EXPECT_EQ(QApplication::exec(), 0) << "the help window kept the event loop running";
    // After the loop ends, the help window must be gone, not merely hidden.
    EXPECT_EQ(HelpWindowIfOpen(), nullptr) << "the help window outlived the program's end";
}
