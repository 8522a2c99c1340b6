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
#include "app/FormInput.h"
#include "app/Layout.h"
#include "app/Messages.h"
#include "app/NumberRules.h"
#include "app/PadButton.h"
#include "platform/automation/NumberText.h"
#include "platform/desktop/ProcessStart.h"
#include "platform/desktop/ShortPath.h"

namespace app {

namespace {

using automation::Variant;

const QString kLibraryFile = QStringLiteral("BRELVON.dll");
const QString kDllMissing =
    QStringLiteral("DLL missing! - BRELVON.dll needs to be present in the application folder.");
const QString kToolMissing = QStringLiteral(
    "Registration tool missing! - regsvr32 needs to be present in the application folder.");
constexpr int kRegistrationWaitMs = 10000;
const QString kStopMoveTip = QStringLiteral("Ends the running move. Escape interrupts it too.");
const QColor kRed(255, 0, 0);

// The arguments of Move for each pad direction: moveX, moveY, positiveX, positiveY.
// Up on the screen is negative Y, left is negative X.
struct PadRow {
    bool moveX, moveY, positiveX, positiveY;
};
constexpr std::array<PadRow, 8> kPadRows{{
    {true, true, false, false},   // top left
    {false, true, false, false},  // top middle
    {true, true, true, false},    // top right
    {true, false, true, true},    // middle right
    {true, true, true, true},     // bottom right
    {false, true, true, true},    // bottom middle
    {true, true, false, true},    // bottom left
    {true, false, false, false},  // middle left
}};
// Pad button positions in twips inside the frame.
// clang-format off
constexpr std::array<std::array<int, 2>, 8> kPadPlaces{{
    {240, 120}, {720, 120}, {1200, 120}, {1200, 600},
    {1200, 1080}, {720, 1080}, {240, 1080}, {240, 600},
}};
// clang-format on
constexpr int kPadButtonTwips = 485;

}  // namespace

// What a button set does to one group of controls.
enum class Switch { keep, on, off };

// The switched controls in groups: `commands` are the eight command buttons, `getters` the
// ErrorMsg and ReceivedStr read-outs (MoveToPos alone keeps them apart), `pad` the direction
// pad's frame (on: shown).
struct ButtonSet {
    Switch connect, disconnect, commands, getters, refreshPos, stopMove, pad;
};

namespace {

using enum Switch;

// The window's button sets, one per state it enters. Only the link's sets switch every group;
// a move or a jog takes away and gives back just its own part, so what a StopMove or Disconnect
// clicked inside its wait has switched stays in force.
// clang-format off
//                                Connect Disconnect commands getters RefreshPos StopMove pad
constexpr ButtonSet kNoObject    {off,    off,       off,     off,    off,       off,     off};
constexpr ButtonSet kDisconnected{on,     off,       off,     off,    off,       off,     off};
constexpr ButtonSet kConnected   {off,    on,        on,      on,     on,        on,      on};
// MoveHome and MoveDist, from their start to their end.
constexpr ButtonSet kWaitedMove  {keep,   keep,      off,     off,    keep,      keep,    off};
constexpr ButtonSet kMoveToPos   {keep,   keep,      off,     on,     keep,      keep,    off};
// The end of a move, and StopMove: RefreshPos stays off while a pad jog still holds it.
constexpr ButtonSet kMoveEnded   {keep,   keep,      on,      on,     keep,      keep,    on};
// A pad direction, and the pad's stop: the pad itself stays shown.
constexpr ButtonSet kJog         {keep,   keep,      off,     off,    off,       keep,    keep};
constexpr ButtonSet kJogEnded    {keep,   keep,      on,      on,     on,        keep,    keep};
// clang-format on

QString text(const Variant& value) { return QString::fromStdString(value.toText()); }

double toDouble(const QString& boxText)
{
    return automation::parseDouble(boxText.toStdString(), automation::regionalDecimalSeparator())
        .value_or(0.0);
}

// Runs one handler step; a failure that a call raises is shown with its description.
template <typename Step>
bool trapped(Step&& step)
{
    try {
        step();
        return true;
    } catch (const automation::Error& error) {
        Messages::show(QString::fromStdString(error.description()));
    } catch (const std::exception& error) {
        Messages::show(QString::fromUtf8(error.what()));
    }
    return false;
}

}  // namespace

Form1::Form1(const QString& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      programFolder_(programFolder)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral(
        "GUI for MCP4 Zeiss / Kontron microscopic stage controller via BRELVON.dll "));
    setWindowIcon(artwork::windowIcon());
    setFont(controlFont());
    setFixedSize(twips(11070), twips(5100));
    buttonFace_ = palette().color(QPalette::Button);
    buildControls();
    buildPad();
    connect_->setFocus();
}

Form1::~Form1()
{
    // A window destroyed without a close still leaves no registration behind.
    if (!shutDownStarted_) shutDown();
}

void Form1::buildControls()
{
    int nextKey = kStopKey + 1;
    const auto button = [this, &nextKey](const char* name, const char* caption, QRect place,
                                         bool on, void (Form1::*handler)()) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromUtf8(name));
        b->setGeometry(place);
        b->setEnabled(on);
        b->setAutoDefault(false);
        // RefreshPos also runs as a step of other handlers: its key marks every run.
        const int key = handler == &Form1::positionReadOut ? int(kRefreshPosKey) : nextKey++;
        connect(b, &QPushButton::clicked, this,
                [this, key, handler] { clicked(key, [this, handler] { (this->*handler)(); }); });
        return b;
    };
    const auto label = [this](const char* name, const char* caption, QRect place,
                              Qt::Alignment horizontal = Qt::AlignLeft) {
        auto* l = new QLabel(QString::fromUtf8(caption), this);
        l->setObjectName(QString::fromUtf8(name));
        l->setGeometry(place);
        l->setAlignment(horizontal | Qt::AlignTop);
        return l;
    };
    const auto box = [this](const char* name, const char* initial, QRect place) {
        auto* e = new QLineEdit(QString::fromUtf8(initial), this);
        e->setObjectName(QString::fromUtf8(name));
        e->setGeometry(place);
        e->setTextMargins(0, 0, 0, 0);
        return e;
    };

    connect_ =
        button("Connect", "Connect", twipsRect(1320, 200, 1335, 315), true, &Form1::connectClick);
    label("Label5", "CommPort:", twipsRect(3000, 270, 855, 255), Qt::AlignRight);
    commPort_ = box("CommPort", "1", twipsRect(3960, 240, 255, 285));
    label("Label6", "Settings:", twipsRect(4320, 270, 735, 255), Qt::AlignRight);
    settings_ = box("Settings", "9600,o,7,1", twipsRect(5160, 240, 975, 315));
    disconnect_ = button("Disconnect", "Disconnect", twipsRect(6720, 240, 1335, 315), false,
                         &Form1::disconnectClick);
    label("Label1", "X", twipsRect(3240, 840, 255, 255));
    label("Label2", "Y", twipsRect(4440, 840, 255, 255));
    label("Label4", "Speed", twipsRect(480, 1200, 735, 255));
    getSpeed_ = button("GetSpeed", "get value >>", twipsRect(1320, 1200, 1335, 315), false,
                       &Form1::speedReadOut);
    xspeed_ = box("Xspeed", "", twipsRect(2760, 1200, 1095, 285));
    yspeed_ = box("Yspeed", "", twipsRect(3960, 1200, 1095, 285));
    setSpeed_ = button("SetSpeed", ">> set value", twipsRect(5160, 1200, 1335, 315), false,
                       &Form1::setSpeedClick);
    moveHome_ = button("MoveHome", "MoveHome", twipsRect(6720, 1680, 1335, 315), false,
                       &Form1::moveHomeClick);
    label("Label3", "Position", twipsRect(480, 2160, 735, 255));
    refreshPos_ = button("RefreshPos", "RefreshPos >>", twipsRect(1320, 2160, 1335, 315), false,
                         &Form1::positionReadOut);
    xpos_ = box("Xpos", "", twipsRect(2760, 2160, 1095, 285));
    ypos_ = box("Ypos", "", twipsRect(3960, 2160, 1095, 285));
    setPos_ = button("SetPos", ">> set value", twipsRect(5160, 2160, 1335, 315), false,
                     &Form1::setPosClick);
    moveToPos_ = button("MoveToPos", "MoveToPos", twipsRect(6720, 2160, 1335, 315), false,
                        &Form1::moveToPosClick);
    setCurPosAs_ = button("SetCurPosAs", "SetCurPosAs", twipsRect(2760, 2520, 2295, 315), false,
                          &Form1::setCurPosAsClick);
    moveDist_ = button("MoveDist", "MoveDist", twipsRect(6720, 2640, 1335, 315), false,
                       &Form1::moveDistClick);
    waitForMoveToBeFinished_ = new QCheckBox(QStringLiteral("Wait for move to be finsihed"), this);
    waitForMoveToBeFinished_->setObjectName(QStringLiteral("WaitForMoveToBeFinished"));
    waitForMoveToBeFinished_->setGeometry(twipsRect(8640, 2400, 2415, 375));
    waitForMoveToBeFinished_->setCheckState(Qt::Checked);
    moveStage_ = button("MoveStage", "Move", twipsRect(6720, 3120, 1335, 315), false,
                        &Form1::moveStageClick);
    stopMove_ = button("StopMove", "StopMove", twipsRect(6720, 3600, 1335, 315), false,
                       &Form1::stopMoveClick);
    label("Label7", "ErrorMsg", twipsRect(120, 4200, 735, 255));
    getErrorMsg_ = button("GetErrorMsg", "get value >>", twipsRect(1320, 4200, 1335, 315), false,
                          &Form1::getErrorMsgClick);
    errorMsg_ = box("ErrorMsg", "", twipsRect(2760, 4200, 5295, 285));
    label("Label8", "ReceivedStr", twipsRect(120, 4560, 1095, 255));
    getReceivedStr_ = button("GetReceivedStr", "get value >>", twipsRect(1320, 4560, 1335, 315),
                             false, &Form1::getReceivedStrClick);
    receivedStr_ = box("ReceivedStr", "", twipsRect(2760, 4560, 5295, 285));
    for (QLineEdit* grey : {errorMsg_, receivedStr_}) {
        QPalette p = grey->palette();
        p.setColor(QPalette::Base, QColor(192, 192, 192));
        grey->setPalette(p);
    }

    picture1_ = new QLabel(this);
    picture1_->setObjectName(QStringLiteral("Picture1"));
    picture1_->setGeometry(twipsRect(8520, 120, 2295, 1815));
    // The drawing is made for its own 150 x 118 pixels: shown at that size from the top-left
    // corner, not stretched to the box's dpi-scaled size, where its thin lines would blur.
    picture1_->setPixmap(artwork::stagePicture());
    picture1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The number boxes correct themselves after every change, typed or set by a handler.
    connect(xpos_, &QLineEdit::textChanged, this, [this] { numberBoxChanged(xpos_, false); });
    connect(ypos_, &QLineEdit::textChanged, this, [this] { numberBoxChanged(ypos_, false); });
    connect(xspeed_, &QLineEdit::textChanged, this, [this] { numberBoxChanged(xspeed_, true); });
    connect(yspeed_, &QLineEdit::textChanged, this, [this] { numberBoxChanged(yspeed_, true); });

    // Tab order follows the order of creation, as in the table of controls.
}

void Form1::buildPad()
{
    moveInDirectionFrame_ = new QFrame(this);
    moveInDirectionFrame_->setObjectName(QStringLiteral("MoveInDirectionFrame"));
    moveInDirectionFrame_->setFrameShape(QFrame::NoFrame);
    moveInDirectionFrame_->setGeometry(twipsRect(8640, 3120, 1935, 1695));
    moveInDirectionFrame_->hide();

    const int side = twips(kPadButtonTwips);
    for (int i = 0; i < 8; ++i) {
        auto* b = new PadButton(moveInDirectionFrame_);
        b->setObjectName(QStringLiteral("MoveInDirection%1").arg(i));
        b->setGeometry(twips(kPadPlaces[i][0]), twips(kPadPlaces[i][1]), side, side);
        b->setIcon(QIcon(artwork::arrow(i)));
        b->setIconSize(QSize(16, 16));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this,
                [this, i] { clicked(i, [this, i] { moveInDirectionClick(i); }); });
        moveInDirection_[i] = b;
    }
    moveInDirectionStop_ = new QPushButton(moveInDirectionFrame_);
    moveInDirectionStop_->setObjectName(QStringLiteral("MoveInDirectionStop"));
    moveInDirectionStop_->setGeometry(twips(720), twips(600), side, side);
    moveInDirectionStop_->setIcon(QIcon(artwork::stopSign()));
    moveInDirectionStop_->setIconSize(QSize(std::min(32, side - 4), std::min(32, side - 4)));
    moveInDirectionStop_->setAutoDefault(false);
    connect(moveInDirectionStop_, &QPushButton::clicked, this,
            [this] { clicked(kStopKey, [this] { moveInDirectionStopClick(); }); });
    // The pad is made after the other controls but is reached from the keyboard where it sits in
    // the order of the controls: after StopMove, before the ErrorMsg row.
    QWidget* previous = stopMove_;
    for (QPushButton* b : moveInDirection_) {
        setTabOrder(previous, b);
        previous = b;
    }
    setTabOrder(previous, moveInDirectionStop_);

    timerRefreshPos_ = new QTimer(this);
    timerRefreshPos_->setObjectName(QStringLiteral("TimerRefreshPos"));
    // Precise: a coarse timer may fire up to 5 % early, 234 ms becoming about 225 ms.
    timerRefreshPos_->setTimerType(Qt::PreciseTimer);
    timerRefreshPos_->setInterval(234);
    connect(timerRefreshPos_, &QTimer::timeout, this, &Form1::refreshPosTick);

    timerRunIndicator_ = new QTimer(this);
    timerRunIndicator_->setObjectName(QStringLiteral("TimerRunIndicator"));
    timerRunIndicator_->setTimerType(Qt::PreciseTimer);
    timerRunIndicator_->setInterval(500);
    timerRunIndicator_->setProperty("tag", QStringLiteral("0"));
    connect(timerRunIndicator_, &QTimer::timeout, this, &Form1::runIndicatorTick);
}

// ---- start-up and shut-down -------------------------------------------------------------

QString Form1::libraryPathForTool() const
{
    // The tool gets the canonical folder; an unresolvable folder leaves "/BRELVON.dll".
    return QString::fromStdString(desktop::shortPath(programFolder_.toStdString())) + "/" +
           kLibraryFile;
}

void Form1::startTool(std::vector<std::string> arguments)
{
    ToolStart start;
    start.arguments = arguments;
    // Only our own tool, the one beside the program: another regsvr32 on the search path (Wine's,
    // say) would register nothing of ours.
    const std::string tool = programFolder_.toStdString() + "/regsvr32";
    if (::access(tool.c_str(), F_OK) != 0) {
        start.failure = kToolMissing.toStdString();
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
    const QString libraryPath = programFolder_ + "/" + kLibraryFile;
    if (::stat(libraryPath.toLocal8Bit().constData(), &attributes) != 0) {
        Messages::show(kDllMissing);
        close();
        return false;
    }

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
        trapped([this] { stageObject_ = automation::Object::create("BRELVON.Stage"); });
    }
    // Without an object nothing can be called, so nothing is usable, Connect included.
    if (stageObject_.empty()) apply(kNoObject);
    return true;
}

void Form1::shutDown()
{
    shutDownStarted_ = true;
    // Not waited for, and every failure is ignored: the close goes on regardless.
    startTool({"/u", "/s", libraryPathForTool().toStdString()});
}

void Form1::closeEvent(QCloseEvent* event)
{
    shutDown();
    event->accept();
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (connect_->isEnabled()) connect_->setFocus();
}

void Form1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The bracket from MoveToPos and MoveDist to the check box that governs them.
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.drawLine(twips(8280), twips(2280), twips(8280), twips(2880));
    p.drawLine(twips(8160), twips(2280), twips(8280), twips(2280));
    p.drawLine(twips(8160), twips(2880), twips(8280), twips(2880));
    p.drawLine(twips(8280), twips(2575), twips(8520), twips(2575));
}

// ---- shared steps -------------------------------------------------------------------------

Form1::Running::Running(Form1& form, int key) : count(form.runningCount_[key]) { ++count; }

Form1::Running::~Running() { --count; }

void Form1::clicked(int key, const std::function<void()>& handler)
{
    if (tickQueryWaiting_) {
        for (const auto& held : heldClicks_) {
            if (held.first == key) return;
        }
        heldClicks_.emplace_back(key, handler);
        return;
    }
    if (running(key)) return;
    const Running marked(*this, key);
    handler();
}

Variant Form1::call(const char* member, std::vector<Variant> arguments)
{
    // The call may wait for the controller and pump events meanwhile: a refresh tick arriving
    // then must not send its query into this call's reply.
    ++callsWaiting_;
    struct Leave {
        int& count;
        ~Leave() { --count; }
    } leave{callsWaiting_};
    return stageObject_.call(member, std::move(arguments));
}

void Form1::reportOnFailure(const Variant& result)
{
    if (result.toBool()) Messages::show(text(stageObject_.get("ErrorMsg")));
}

bool Form1::connected() const
{
    // Disconnect is on exactly while the link is open: only the link's sets switch it. Read as
    // set on the button itself, not as inherited from the window.
    return disconnect_->isEnabledTo(this);
}

void Form1::apply(const ButtonSet& set)
{
    // A set that leaves the link's buttons alone belongs to a connected window. A Disconnect
    // clicked while its handler waited has put the window in its disconnected set: nothing comes
    // back on until the next Connect.
    if (set.disconnect == Switch::keep && !connected()) return;
    const auto enable = [](Switch how, std::initializer_list<QWidget*> controls) {
        if (how == Switch::keep) return;
        for (QWidget* c : controls) c->setEnabled(how == Switch::on);
    };
    // In this order: disabling the focused button hands the focus on to the next usable one.
    enable(set.connect, {connect_});
    enable(set.disconnect, {disconnect_});
    enable(set.commands, {getSpeed_, setSpeed_, moveHome_, setPos_, moveToPos_, setCurPosAs_,
                          moveDist_, moveStage_});
    enable(set.getters, {getErrorMsg_, getReceivedStr_});
    enable(set.refreshPos, {refreshPos_});
    enable(set.stopMove, {stopMove_});
    if (set.pad != Switch::keep) moveInDirectionFrame_->setVisible(set.pad == Switch::on);
}

void Form1::showMoveRunning(QPushButton* moveButton, bool gettersLive)
{
    setCursor(Qt::BusyCursor);
    std::vector<QWidget*> live{refreshPos_, stopMove_, disconnect_};
    if (gettersLive) live.insert(live.end(), {getErrorMsg_, getReceivedStr_});
    for (QWidget* control : live) control->setCursor(Qt::ArrowCursor);
    moveButton->setDown(true);
    stopMove_->setToolTip(kStopMoveTip);
}

void Form1::showMoveEnded(QPushButton* moveButton)
{
    unsetCursor();
    for (QWidget* control : {refreshPos_, stopMove_, disconnect_, getErrorMsg_, getReceivedStr_})
        control->unsetCursor();
    moveButton->setDown(false);
    stopMove_->setToolTip(QString());
}

void Form1::callMove(const char* member, std::vector<Variant> arguments, bool waited)
{
    // A waited move leaves the wait argument to its default; an unwaited one passes False.
    if (!waited) arguments.push_back(Variant::boolean(false));
    reportOnFailure(call(member, std::move(arguments)));
    // Only a waited move has ended here; a Disconnect during its wait left no link to read.
    if (waited && connected()) positionReadOut();
}

bool Form1::waitTicked() const { return waitForMoveToBeFinished_->checkState() == Qt::Checked; }

void Form1::showProperty(QLineEdit* box, const char* name)
{
    box->setText(text(stageObject_.get(name)));
    // setText leaves the cursor at the end, which scrolls a long text to its end.
    box->setCursorPosition(0);
}

void Form1::numberBoxChanged(QLineEdit* box, bool speed)
{
    // Setting the text raises the change once more; that run finds nothing to correct.
    const std::string current = box->text().toStdString();
    const char separator = automation::regionalDecimalSeparator();
    const auto fix =
        speed ? speedCorrection(current, separator) : positionCorrection(current, separator);
    if (fix) box->setText(QString::fromStdString(*fix));
}

// ---- click handlers -----------------------------------------------------------------------

void Form1::connectClick()
{
    std::string error;
    const auto port = parseCommPort(commPort_->text().toStdString(), error);
    if (!port) {
        Messages::show(QString::fromStdString(error));
        return;
    }
    trapped([&] {
        const Variant result = call(
            "Connect", {Variant::int16(*port), Variant::text(settings_->text().toStdString())});
        if (result.toBool()) {
            reportOnFailure(result);
            return;
        }
        speedReadOut();
        positionReadOut();
        apply(kConnected);
    });
}

void Form1::disconnectClick()
{
    trapped([&] {
        const Variant result = call("Disconnect");
        if (result.toBool()) {
            reportOnFailure(result);
            return;
        }
        // The pad's jog cannot go on without the link.
        endJog();
        apply(kDisconnected);
    });
}

void Form1::speedReadOut()
{
    trapped([&] {
        showProperty(xspeed_, "Xspeed");
        showProperty(yspeed_, "Yspeed");
    });
}

void Form1::setSpeedClick()
{
    trapped([&] {
        // The boxes hold numbers within +-32000 only, so the 16-bit conversion cannot overflow.
        const auto speed = [](const QLineEdit* box) {
            return Variant::int16(Variant::real(toDouble(box->text())).toInt16());
        };
        stageObject_.put("Xspeed", speed(xspeed_));
        stageObject_.put("Yspeed", speed(yspeed_));
    });
}

void Form1::positionReadOut()
{
    const Running marked(*this, kRefreshPosKey);
    trapped([&] {
        // RefreshPos alone raises its failures (a closed port) instead of returning True.
        trapped([&] { reportOnFailure(call("RefreshPos")); });
        showProperty(xpos_, "Xpos");
        showProperty(ypos_, "Ypos");
    });
}

void Form1::setPosClick()
{
    trapped([&] {
        stageObject_.put("Xpos", Variant::real(toDouble(xpos_->text())));
        stageObject_.put("Ypos", Variant::real(toDouble(ypos_->text())));
    });
}

void Form1::getErrorMsgClick()
{
    trapped([&] { showProperty(errorMsg_, "ErrorMsg"); });
}

void Form1::getReceivedStrClick()
{
    trapped([&] { showProperty(receivedStr_, "ReceivedStr"); });
}

void Form1::moveHomeClick()
{
    apply(kWaitedMove);
    showMoveRunning(moveHome_, false);
    trapped([&] { callMove("MoveHome", {}, true); });
    showMoveEnded(moveHome_);
    apply(kMoveEnded);
}

void Form1::moveDistClick()
{
    apply(kWaitedMove);
    const FormInput::Answer answer = FormInput::ask(QStringLiteral("Enter distances to move:"));
    if (answer.confirmed) {
        // The check box is read now, after the dialog has closed.
        const bool waited = waitTicked();
        if (waited) showMoveRunning(moveDist_, false);
        trapped([&] {
            callMove("MoveDist",
                     {Variant::real(toDouble(answer.x)), Variant::real(toDouble(answer.y))},
                     waited);
        });
        if (waited) showMoveEnded(moveDist_);
    }
    apply(kMoveEnded);
}

void Form1::moveToPosClick()
{
    apply(kMoveToPos);
    const bool waited = waitTicked();
    if (waited) showMoveRunning(moveToPos_, true);
    trapped([&] { callMove("MoveToPos", {}, waited); });
    if (waited) showMoveEnded(moveToPos_);
    apply(kMoveEnded);
}

void Form1::setCurPosAsClick()
{
    const FormInput::Answer answer =
        FormInput::ask(QStringLiteral("Enter position values to set:"));
    if (!answer.confirmed) return;
    trapped([&] {
        reportOnFailure(call(
            "SetCurPosAs", {Variant::real(toDouble(answer.x)), Variant::real(toDouble(answer.y))}));
        positionReadOut();
    });
}

void Form1::moveStageClick()
{
    trapped([&] { reportOnFailure(call("Move")); });
}

void Form1::stopMoveClick()
{
    trapped([&] {
        reportOnFailure(call("StopMove"));
        positionReadOut();
        // Both calls wait for replies, and a Disconnect clicked meanwhile stays in force.
        apply(kMoveEnded);
    });
}

// ---- direction pad ------------------------------------------------------------------------

int Form1::activeIndex() const { return timerRunIndicator_->property("tag").toString().toInt(); }

void Form1::endJog()
{
    timerRefreshPos_->stop();
    timerRunIndicator_->stop();
    const int active = activeIndex();
    if (active >= 0 && active < 8) moveInDirection_[active]->setFaceColour(buttonFace_);
}

void Form1::moveInDirectionClick(int index)
{
    try {
        apply(kJog);
        const PadRow& row = kPadRows[index];
        // A failed Move is not reported: the jog ends at the first reply that carries "S0".
        call("Move", {Variant::boolean(row.moveX), Variant::boolean(row.moveY),
                      Variant::boolean(row.positiveX), Variant::boolean(row.positiveY)});
        // Move waits for its reply; a Disconnect clicked meanwhile leaves no jog to watch.
        if (!connected()) return;
        // Switched on, not restarted: a change of direction keeps the running beat and cadence.
        if (!timerRefreshPos_->isActive()) timerRefreshPos_->start();
        if (!timerRunIndicator_->isActive()) timerRunIndicator_->start();
        timerRunIndicator_->setProperty("tag", QString::number(index));
    } catch (const automation::Error& error) {
        // The buttons stay off until the stop button is used.
        endJog();
        Messages::show(QString::fromStdString(error.description()));
    }
}

void Form1::moveInDirectionStopClick()
{
    // Also run by the refresh tick: a click meanwhile must not send a second StopMove into it.
    const Running marked(*this, kStopKey);
    try {
        endJog();
        reportOnFailure(call("StopMove"));
        // StopMove waits for its reply; a Disconnect clicked meanwhile stays in force.
        apply(kJogEnded);
    } catch (const automation::Error& error) {
        Messages::show(QString::fromStdString(error.description()));
    }
}

void Form1::runHeldClicks()
{
    // The query has its answer: show it before a held stop ends the jog, then run the clicks in
    // the order they came.
    trapped([&] {
        showProperty(xpos_, "Xpos");
        showProperty(ypos_, "Ypos");
    });
    auto held = std::move(heldClicks_);
    heldClicks_.clear();
    for (const auto& [key, handler] : held) clicked(key, handler);
}

void Form1::refreshPosTick()
{
    // A tick that comes while any call into the object waits for its reply, the previous
    // tick's included, is skipped: its query would take that call's answer.
    if (callsWaiting_ > 0) return;
    try {
        // Shows what the previous tick's query fetched and tests that query's reply.
        showProperty(xpos_, "Xpos");
        showProperty(ypos_, "Ypos");
        const QString received = text(stageObject_.get("ReceivedStr"));
        if (received.contains(QStringLiteral("S0"), Qt::CaseInsensitive)) {
            moveInDirectionStopClick();
        } else {
            tickQueryWaiting_ = true;
            struct Leave {
                bool& waiting;
                ~Leave() { waiting = false; }
            } leave{tickQueryWaiting_};
            call("RefreshPos");  // a True result is tried again next tick
        }
    } catch (const automation::Error& error) {
        // Shown once: the jog ends first, so no further tick repeats it. A jog already ended
        // while this tick waited (Disconnect, stop) has nothing more to say.
        const bool wasJogging = timerRefreshPos_->isActive();
        endJog();
        if (wasJogging) Messages::show(QString::fromStdString(error.description()));
    }
    if (!heldClicks_.empty()) runHeldClicks();
}

void Form1::runIndicatorTick()
{
    const int active = activeIndex();
    for (int k = 0; k < 8; ++k) {
        PadButton* b = moveInDirection_[k];
        if (k == active) {
            b->setFaceColour(b->faceColour() == kRed ? buttonFace_ : kRed);
        } else {
            b->setFaceColour(buttonFace_);
        }
    }
}

}  // namespace app
