// The pictures of the message, compose and extracted-files windows and of
// the join and manual-extraction dialogs, with made-up demo content.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

#include "download/Job_DownloadArticles.h"
#include "shell/Engine.h"
#include "ui/FrmCreateMessage.h"
#include "ui/FrmEditExtractEML.h"
#include "ui/FrmEditUnSplit.h"
#include "ui/FrmJustExtractedFiles.h"
#include "ui/FrmMain.h"
#include "ui/FrmMessage.h"
#include "ui/Screenshots.h"

namespace qor::ui {

namespace {

// An open failure is skipped without a message; WriteOnly truncates any existing file.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Paints a 640×400 picture with a gradient sky, a sun and a ground band, saves it as a JPG in
// folder, and answers the path even when saving failed.
QString demoPicture(const QString& folder) {
    QPixmap p(640, 400);
    QPainter painter(&p);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(250, 200, 120));
    painter.fillRect(p.rect(), sky);
    painter.setBrush(QColor(255, 230, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(470, 250), 60, 60);
    painter.setBrush(QColor(30, 60, 40));
    painter.drawRect(0, 300, 640, 100);
    painter.end();
    const QString path = QDir(folder).filePath("holiday-beach.jpg");
    p.save(path, "JPG");
    return path;
}

}  // namespace

void saveMessageScreenshots(TFormMainQor46& window, const std::function<void(QWidget&, const QString&)>& save) {
    // The temporary folder is removed when the function returns, taking every demo file with it;
    // when it cannot be made, no pictures are taken.
    QTemporaryDir temp;
    if (!temp.isValid()) return;
    const QString folder = temp.path();
    const QString picture = demoPicture(folder);
    writeBytes(QDir(folder).filePath("holiday.nfo"), "Holiday pictures\r\n================\r\n\r\n24 pictures, 3 videos.\r\n");
    const QString article = QDir(folder).filePath("article.nws");
    // A minimal article, with one header, a blank line and a body.
    writeBytes(article, "From: Ann Example <ann@example.com>\r\n\r\nSee the pictures.\r\n");

    const std::vector<std::string> head = {
        "Path: news.example!not-for-mail", "From: Ann Example <ann@example.com>",
        "Newsgroups: alt.binaries.pictures,alt.binaries.qor.demo", "Subject: Holiday pictures - holiday-beach.jpg (1/1)",
        "Date: Sun, 13 Dec 2026 10:00:00 GMT", "Message-ID: <holiday.1@example.com>",
        "Organization: Qor demo", "Lines: 2410", "X-Newsreader: Trevasso"};
    const std::vector<std::string> text = {"Hello all,", "", "the first picture of the holiday set; the rest follows",
                                           "tonight as a RAR set with recovery volumes.", "", "Ann"};
    TFormMessage& message = window.messageWindow();
    // head gives the article's header lines and text its body lines.
    message.showArticle("demo1", article.toStdString(), {picture.toStdString()}, text, head);
    message.show();
    save(message, "message-window");
    message.tabs()->setCurrentIndex(1);
    save(message, "message-window-text");
    message.tabs()->setCurrentIndex(0);
    save(message, "message-window-headers");

    TFormCreateMessage* compose = nullptr;
    // The compose hook is swapped so that the window reply opens is caught in compose, and the
    // caller's hook is restored afterwards.
    auto previous = window.onComposeOpened;
    window.onComposeOpened = [&compose](TFormCreateMessage& f) { compose = &f; };
    // A sender for the picture when the demo has none; the settings are not saved.
    TSettings& settings = window.engine().settings();
    const std::string name = settings.lastFromName, address = settings.lastFromEmail;
    // Only when no sender address is set, and the name is replaced along with it.
    if (address.empty()) {
        settings.lastFromName = "Demo User";
        settings.lastFromEmail = "demo@example.com";
    }
    message.reply();
    // Put back right after reply, so that the engine's settings are left as they were.
    settings.lastFromName = name;
    settings.lastFromEmail = address;
    window.onComposeOpened = previous;
    message.close();
    // compose stays null when reply opened no window.
    if (compose) {
        compose->addFiles({picture});
        save(*compose, "compose-window");
        compose->close();
    }

    // The files of the run: the demo download's and the picture.
    TFormJustExtractedFiles& extracted = window.extractedFilesWindow();
    TEngine& engine = window.engine();
    // dynamic_cast keeps only download jobs, and extracted files with an empty path are skipped.
    for (size_t i = 0; i < engine.finishedQueue().count(); ++i)
        if (const auto* dl = dynamic_cast<const TJob_DownloadArticles*>(&engine.finishedQueue().item(i)))
            for (const TExtractedFile& f : dl->extractedFiles())
                if (!f.path.empty()) extracted.frame().addFile(QString::fromStdString(f.path));
    extracted.frame().addFile(QDir(folder).filePath("holiday.nfo"));
    extracted.frame().addFile(picture);
    extracted.show();
    save(extracted, "extracted-files");
    extracted.close();

    // A split file with a gap.
    const QByteArray piece(400000, 'x');
    // Pieces 001, 002 and 004 of 400000 bytes each, plus a shorter last piece 005 of 123456 bytes,
    // leave 003 missing: the gap.
    for (const char* n : {"holiday-video.mkv.001", "holiday-video.mkv.002", "holiday-video.mkv.004"})
        writeBytes(QDir(folder).filePath(n), piece);
    writeBytes(QDir(folder).filePath("holiday-video.mkv.005"), piece.left(123456));
    TFormEditUnSplit join(&window);
    join.prepare(QDir(folder).filePath("holiday-video.mkv.001"));
    join.show();
    save(join, "combine-files");
    join.close();

    TFormEditExtractEML manual(QString::fromStdString(engine.settings().attDestPath), &window);
    const QString part1 = QDir(folder).filePath("holiday.part1.nws"), part2 = QDir(folder).filePath("holiday.part2.nws");
    // Empty files are enough for the list, and they are handed over in reverse order.
    writeBytes(part1, "");
    writeBytes(part2, "");
    manual.appendFiles({part2, part1});
    manual.show();
    save(manual, "extract-from-files");
    manual.close();
}

}  // namespace qor::ui
