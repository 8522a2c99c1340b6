// SPDX-License-Identifier: MIT
#include "app/Form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/Artwork.h"
#include "app/ControlTable.h"
#include "app/FormInput.h"
#include "app/Layout.h"
#include "app/Messages.h"
#include "app/PadButton.h"
#include "app/RegistrationLease.h"
#include "platform/desktop/ProcessStart.h"
#include "platform/desktop/ShortPath.h"

namespace app {

namespace {

using namespace table;
const QString kLibraryFileName = QString::fromUtf8(table::kLibraryFile);
const QColor kRed(255, 0, 0);

}  // namespace

Form1::Form1(const QString& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      programFolder_(programFolder), logic_(*this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kForm1Caption));
    setWindowIcon(artwork::windowIcon());
    setFont(controlFont());
    setFixedSize(twips(kForm1Size[0]), twips(kForm1Size[1]));
    buttonFace_ = palette().color(QPalette::Button);
    buildControls();
    buildPad();
    button(Button::connect)->setFocus();
}

Form1::~Form1()
{
    // A window destroyed without a close still leaves no registration behind.
    if (!shutDownStarted_) shutDown();
}

void Form1::buildControls()
{
    // Tab order follows the order of creation, as in the table of controls.
    for (const Control& c : kControls) {
        const QString name = QString::fromUtf8(c.name);
        const QString caption = QString::fromUtf8(c.caption);
        const QRect place = twipsRect(c.left, c.top, c.width, c.height);
        QWidget* made = nullptr;
        switch (c.kind) {
        case Control::button: {
            auto* b = new QPushButton(caption, this);
            b->setEnabled(c.on);
            b->setAutoDefault(false);
            const auto which = static_cast<Button>(c.id);
            connect(b, &QPushButton::clicked, this, [this, which] { logic_.click(which); });
            buttons_[c.id] = b;
            made = b;
            break;
        }
        case Control::label:
        case Control::rightLabel: {
            auto* l = new QLabel(caption, this);
            const Qt::Alignment horizontal =
                c.kind == Control::rightLabel ? Qt::AlignRight : Qt::AlignLeft;
            l->setAlignment(horizontal | Qt::AlignTop);
            made = l;
            break;
        }
        case Control::box: {
            auto* e = new QLineEdit(caption, this);
            e->setTextMargins(0, 0, 0, 0);
            // The number boxes correct themselves after every change, typed or set.
            const auto which = static_cast<Box>(c.id);
            connect(e, &QLineEdit::textChanged, this, [this, which] { logic_.boxChanged(which); });
            boxes_[c.id] = e;
            made = e;
            break;
        }
        case Control::checkBox:
            waitForMoveToBeFinished_ = new QCheckBox(caption, this);
            waitForMoveToBeFinished_->setCheckState(Qt::Checked);
            made = waitForMoveToBeFinished_;
            break;
        }
        made->setObjectName(name);
        made->setGeometry(place);
    }
    for (QLineEdit* grey : {box(Box::errorMsg), box(Box::receivedStr)}) {
        QPalette p = grey->palette();
        p.setColor(QPalette::Base, QColor(kReadOutGrey[0], kReadOutGrey[1], kReadOutGrey[2]));
        grey->setPalette(p);
    }

    auto* picture1 = new QLabel(this);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setGeometry(twipsRect(kPicture.left, kPicture.top, kPicture.width, kPicture.height));
    // The drawing is made for its own 150 x 118 pixels: shown at that size from the top-left
    // corner, not stretched to the box's dpi-scaled size, where its thin lines would blur.
    picture1->setPixmap(artwork::stagePicture());
    picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Form1::buildPad()
{
    moveInDirectionFrame_ = new QFrame(this);
    moveInDirectionFrame_->setObjectName(QStringLiteral("MoveInDirectionFrame"));
    moveInDirectionFrame_->setFrameShape(QFrame::NoFrame);
    moveInDirectionFrame_->setGeometry(
        twipsRect(kPadFrame.left, kPadFrame.top, kPadFrame.width, kPadFrame.height));
    moveInDirectionFrame_->hide();

    const int side = twips(kPadButtonTwips);
    const int pad0 = static_cast<int>(Button::pad0);
    for (int i = 0; i < 8; ++i) {
        auto* b = new PadButton(moveInDirectionFrame_);
        b->setObjectName(QStringLiteral("MoveInDirection%1").arg(i));
        b->setGeometry(twips(kPadPlaces[i][0]), twips(kPadPlaces[i][1]), side, side);
        b->setIcon(QIcon(artwork::arrow(i)));
        b->setIconSize(QSize(16, 16));
        b->setAutoDefault(false);
        const auto which = static_cast<Button>(pad0 + i);
        connect(b, &QPushButton::clicked, this, [this, which] { logic_.click(which); });
        moveInDirection_[i] = b;
        buttons_[pad0 + i] = b;
    }
    auto* stop = new QPushButton(moveInDirectionFrame_);
    stop->setObjectName(QStringLiteral("MoveInDirectionStop"));
    stop->setGeometry(twips(kPadStopPlace[0]), twips(kPadStopPlace[1]), side, side);
    stop->setIcon(QIcon(artwork::stopSign()));
    stop->setIconSize(QSize(std::min(32, side - 4), std::min(32, side - 4)));
    stop->setAutoDefault(false);
    connect(stop, &QPushButton::clicked, this, [this] { logic_.click(Button::padStop); });
    buttons_[static_cast<int>(Button::padStop)] = stop;
    // The pad is made after the other controls but is reached from the keyboard where it sits in
    // the order of the controls: after StopMove, before the ErrorMsg row.
    QWidget* previous = button(Button::stopMove);
    for (QPushButton* b : moveInDirection_) {
        setTabOrder(previous, b);
        previous = b;
    }
    setTabOrder(previous, stop);

    timerRefreshPos_ = new QTimer(this);
    timerRefreshPos_->setObjectName(QStringLiteral("TimerRefreshPos"));
    // Precise: a coarse timer may fire up to 5 % early, 234 ms becoming about 225 ms.
    timerRefreshPos_->setTimerType(Qt::PreciseTimer);
    timerRefreshPos_->setInterval(kRefreshPosMs);
    connect(timerRefreshPos_, &QTimer::timeout, this, [this] { logic_.refreshTick(); });

    timerRunIndicator_ = new QTimer(this);
    timerRunIndicator_->setObjectName(QStringLiteral("TimerRunIndicator"));
    timerRunIndicator_->setTimerType(Qt::PreciseTimer);
    timerRunIndicator_->setInterval(kRunIndicatorMs);
    connect(timerRunIndicator_, &QTimer::timeout, this, [this] { logic_.indicatorTick(); });
}

// ---- start-up and shut-down -------------------------------------------------------------

QString Form1::libraryPathForTool() const
{
    // The tool gets the canonical folder; an unresolvable folder leaves "/BRELVON.dll".
    return QString::fromStdString(desktop::shortPath(programFolder_.toStdString())) + "/" +
           kLibraryFileName;
}

void Form1::startTool(std::vector<std::string> arguments)
{
    ToolStart start;
    start.arguments = arguments;
    // Only our own tool, the one beside the program: another regsvr32 on the search path (Wine's,
    // say) would register nothing of ours.
    const std::string tool = programFolder_.toStdString() + "/regsvr32";
    if (::access(tool.c_str(), F_OK) != 0) {
        start.failure = kToolMissing;
    } else {
        try {
            start.pid = desktop::startProcess(tool, arguments);
        } catch (const std::exception& error) {
            start.failure = error.what();
        }
    }
    toolStarts_.push_back(std::move(start));
}

bool Form1::load()
{
    struct stat attributes {};
    const QString libraryPath = programFolder_ + "/" + kLibraryFileName;
    if (::stat(libraryPath.toLocal8Bit().constData(), &attributes) != 0) {
        Messages::show(QString::fromUtf8(kDllMissing));
        close();
        return false;
    }

    lease_ = std::make_unique<RegistrationLease>(RegistrationLease::forClass(kClassName));
    startTool({"/s", libraryPathForTool().toStdString()});
    const ToolStart& registration = toolStarts_.back();
    if (!registration.failure.empty()) {
        Messages::show(QString::fromStdString(registration.failure));
    } else {
        // Creating before the tool has written the registration would race it.
        if (!desktop::waitForProcess(registration.pid, kRegistrationWaitMs)) {
            // Still at work after the wait: reaped whenever it ends, never left as a zombie.
            std::thread([pid = registration.pid] { desktop::waitForProcess(pid, -1); }).detach();
        }
        try {
            logic_.setObject(automation::Object::create(kClassName));
        } catch (const automation::Error& error) {
            Messages::show(QString::fromStdString(error.description()));
        } catch (const std::exception& error) {
            Messages::show(QString::fromUtf8(error.what()));
        }
    }
    if (logic_.stageObject().empty()) logic_.noObject();
    return true;
}

void Form1::shutDown()
{
    shutDownStarted_ = true;
    // Every failure is ignored: the close goes on regardless. The lease's unregistration is
    // waited for, so that an instance starting meanwhile registers after it.
    const auto unregister = [this] { startTool({"/u", "/s", libraryPathForTool().toStdString()}); };
    if (!lease_) return unregister();
    lease_->leave([&] {
        unregister();
        desktop::waitForProcess(toolStarts_.back().pid, kRegistrationWaitMs);
    });
}

void Form1::closeEvent(QCloseEvent* event)
{
    shutDown();
    event->accept();
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (button(Button::connect)->isEnabled()) button(Button::connect)->setFocus();
}

void Form1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The bracket from MoveToPos and MoveDist to the check box that governs them.
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    for (const auto& line : kBracket)
        p.drawLine(twips(line[0]), twips(line[1]), twips(line[2]), twips(line[3]));
}

// ---- the view -----------------------------------------------------------------------------

void Form1::enable(Group group, bool on)
{
    if (group == Group::pad) return moveInDirectionFrame_->setVisible(on);
    for (const Button b : groupButtons(group)) button(b)->setEnabled(on);
}

std::string Form1::text(Box b) const { return box(b)->text().toStdString(); }

void Form1::setText(Box b, const std::string& text)
{
    box(b)->setText(QString::fromStdString(text));
    // setText leaves the cursor at the end, which scrolls a long text to its end.
    box(b)->setCursorPosition(0);
}

void Form1::showMessage(const std::string& text) { Messages::show(QString::fromStdString(text)); }

std::optional<XYText> Form1::askXY(const std::string& prompt)
{
    const FormInput::Answer answer = FormInput::ask(QString::fromStdString(prompt));
    if (!answer.confirmed) return std::nullopt;
    return XYText{answer.x.toStdString(), answer.y.toStdString()};
}

bool Form1::waitTicked() const { return waitForMoveToBeFinished_->checkState() == Qt::Checked; }

void Form1::startPadTimers()
{
    timerRefreshPos_->start();
    timerRunIndicator_->start();
}

void Form1::stopPadTimers()
{
    timerRefreshPos_->stop();
    timerRunIndicator_->stop();
}

void Form1::paintPadFace(int index, bool red)
{
    moveInDirection_[index]->setFaceColour(red ? kRed : buttonFace_);
}

void Form1::showMoveRunning(Button b, bool gettersLive)
{
    setCursor(Qt::BusyCursor);
    std::vector<Button> live{Button::refreshPos, Button::stopMove, Button::disconnect};
    if (gettersLive) live.insert(live.end(), {Button::getErrorMsg, Button::getReceivedStr});
    for (const Button control : live) button(control)->setCursor(Qt::ArrowCursor);
    button(b)->setDown(true);
    button(Button::stopMove)->setToolTip(QString::fromUtf8(kStopMoveTip));
}

void Form1::showMoveEnded(Button b)
{
    unsetCursor();
    for (const Button control : {Button::refreshPos, Button::stopMove, Button::disconnect,
                                 Button::getErrorMsg, Button::getReceivedStr})
        button(control)->unsetCursor();
    button(b)->setDown(false);
    button(Button::stopMove)->setToolTip(QString());
}

}  // namespace app
