/*
 * Edits one server definition in a modal form. The constructor fills one widget per field from the
 * given definition, and definition() reads them back over a copy of it. checkInput() hands that
 * result, with the stored copy of the other definitions, to findServerProblem. OK runs through the
 * overridden accept(), so the dialog closes only when no problem is found; otherwise the message
 * goes through the replaceable showMessage and the focus moves to the widget that fieldWidget()
 * maps the problem's field to.
 */
#include "ui/FrmServerDef.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "common/StrTools.h"

namespace qor {

namespace {

// Caption of the warning boxes this form shows.
constexpr const char* kBoxTitle = "Trevasso";

// Decodes UTF-8 using the string's own length rather than searching for a terminating zero.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Field text back as UTF-8 through toStdString, the inverse of qs.
std::string text(const QLineEdit* e) { return e->text().toStdString(); }

// The range is set before the value, so a value outside low..high is clamped into it rather than
// kept; a stored port of 0 would show as 1.
QSpinBox* spin(QWidget* parent, const char* name, int low, int high, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    s->setValue(value);
    return s;
}

QCheckBox* check(QWidget* parent, const char* name, const char* caption, bool on) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setChecked(on);
    return c;
}

QLineEdit* edit(QWidget* parent, const char* name, const std::string& value) {
    auto* e = new QLineEdit(qs(value), parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

TFormServerDef::TFormServerDef(const TServerDef& def, const TServerDefs& existing, bool adding, QWidget* parent)
    : TFormTitle(parent), def_(def), adding_(adding) {
    existing_.assign(existing);
    setTitle("Server definition");
    // By default a warning box; a caller can replace it before the dialog runs to catch the
    // message instead.
    showMessage = [](QWidget* p, const QString& t) { QMessageBox::warning(p, kBoxTitle, t); };

    editName = edit(this, "EditName", def.name);
    // The name also names the server's folder and its section of servers.dat.
    editName->setReadOnly(!adding);
    editHost = edit(this, "EditHost", def.host);
    // The limits the definition's own check sets, so a spin box never holds
    // a value the check refuses.
    spinPort = spin(this, "SpinPort", 1, 65535, def.port);
    checkSecure = check(this, "CheckSecure", "Secure connection (TLS)", def.secure);
    editUserName = edit(this, "EditUserName", def.userName);
    editPassword = edit(this, "EditPassword", def.password);
    editPassword->setEchoMode(QLineEdit::Password);
    spinConnections = spin(this, "SpinConnections", 1, 100, def.maxConnections);
    spinTimeout = spin(this, "SpinTimeout", 1, 5, def.timeout);
    spinTimeout->setSuffix(" min");
    spinRetries = spin(this, "SpinRetries", 0, 5, def.timeoutRetries);
    checkSearchServer = check(this, "CheckSearchServer", "Search missing parts on this server", def.isSearchServer);
    checkXPAT = check(this, "CheckXPAT", "Server supports XPAT searches", def.xpatSupported);
    checkCompress = check(this, "CheckCompress", "Compress header downloads where offered", def.compress);
    checkAllowUntrusted = check(this, "CheckAllowUntrusted", "Accept any certificate", def.allowUntrusted);
    editPin = edit(this, "EditPin", def.pinSHA256);
    editPin->setPlaceholderText("SHA-256 fingerprint of the one certificate to accept");

    // The standard port follows the TLS switch unless another one is set.
    connect(checkSecure, &QCheckBox::toggled, this, [this](bool on) {
        // Swaps only the two standard ports: turning TLS on changes 119 to 563 and turning it off
        // changes 563 to 119, while a custom port such as 8119 stays.
        if (spinPort->value() == (on ? 119 : 563)) spinPort->setValue(on ? 563 : 119);
    });

    auto* form = new QFormLayout;
    form->addRow("Name:", editName);
    form->addRow("Host:", editHost);
    form->addRow("Port:", spinPort);
    form->addRow("", checkSecure);
    form->addRow("User name:", editUserName);
    form->addRow("Password:", editPassword);
    form->addRow("Max. connections:", spinConnections);
    form->addRow("Timeout:", spinTimeout);
    form->addRow("Retries after a timeout:", spinRetries);
    form->addRow("", checkSearchServer);
    form->addRow("", checkXPAT);
    form->addRow("", checkCompress);
    form->addRow("", checkAllowUntrusted);
    form->addRow("Pinned certificate:", editPin);

    auto* buttons = new QDialogButtonBox(this);
    // The accepted signal is wired to this class's accept, so both OK and Enter on the default
    // button pass the check.
    buttonOK = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    buttonOK->setObjectName("ButtonOK");
    buttonOK->setDefault(true);
    buttonCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    buttonCancel->setObjectName("ButtonCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormServerDef::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(body());
    layout->addLayout(form);
    layout->addWidget(buttons);
    (adding ? editName : editHost)->setFocus();
}

TServerDef TFormServerDef::definition() const {
    // Starts from the stored copy so any member without a widget keeps its original value.
    TServerDef d = def_;
    // An edited definition keeps the name it came with even if the field text differs; only a new
    // one takes the typed name.
    if (adding_) d.name = text(editName);
    // Host and pin are trimmed; user name and password are taken exactly as typed, spaces
    // included.
    d.host = trim(text(editHost));
    d.port = spinPort->value();
    d.secure = checkSecure->isChecked();
    d.userName = text(editUserName);
    d.password = text(editPassword);
    d.maxConnections = spinConnections->value();
    d.timeout = spinTimeout->value();
    d.timeoutRetries = spinRetries->value();
    d.isSearchServer = checkSearchServer->isChecked();
    d.xpatSupported = checkXPAT->isChecked();
    d.compress = checkCompress->isChecked();
    d.allowUntrusted = checkAllowUntrusted->isChecked();
    d.pinSHA256 = trim(text(editPin));
    return d;
}

// Maps a problem's field to the widget to focus; None and any unlisted value give null, and
// checkInput then moves no focus.
QWidget* TFormServerDef::fieldWidget(TServerField field) const {
    switch (field) {
    case TServerField::Name:
        return editName;
    case TServerField::Host:
        return editHost;
    case TServerField::Port:
        return spinPort;
    case TServerField::UserName:
        return editUserName;
    case TServerField::Password:
        return editPassword;
    case TServerField::Connections:
        return spinConnections;
    case TServerField::Timeout:
        return spinTimeout;
    case TServerField::Retries:
        return spinRetries;
    case TServerField::Trust:
        // A trust problem points at the switch when any certificate is accepted, otherwise at the
        // pin field.
        return checkAllowUntrusted->isChecked() ? static_cast<QWidget*>(checkAllowUntrusted) : editPin;
    case TServerField::None:
        break;
    }
    return nullptr;
}

bool TFormServerDef::checkInput() {
    // The problem converts to false when there is none; the check sees the fields as definition()
    // builds them, trimming included.
    const TServerProblem problem = findServerProblem(definition(), existing_, adding_);
    if (!problem) return true;
    showMessage(this, qs(problem.message));
    if (QWidget* w = fieldWidget(problem.field)) w->setFocus();
    return false;
}

// Overrides QDialog::accept, so every path that accepts, not only the OK button, runs the check
// first.
void TFormServerDef::accept() {
    if (checkInput()) QDialog::accept();
}

}  // namespace qor
