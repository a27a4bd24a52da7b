#pragma once
// The dashboard's two decorative animations, drawn with QPainter on timers:
// the looping waves, restarted when the connection reaches certain states,
// and a dashed arc that draws itself between two points and then marches.
#include "app/dashboard/DashboardVpn.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace vorlan::dashboard {

// When the waves restart. Connecting restarts them once per connection id
// (two absent ids count as the same).
class WavesPresenter {
public:
    // True when the waves restart.
    bool apply(vpn::KyrelConnectionState state, const std::optional<QString> &connectionId);
    // Connected or Connecting, whichever came last (Disconnected before either).
    vpn::KyrelConnectionState lastState() const { return lastState_; }
    // The rings' palette colour for a state: the halo of the state's look.
    static QString colorNameFor(vpn::KyrelConnectionState state);

private:
    vpn::KyrelConnectionState lastState_ = vpn::KyrelConnectionState::Disconnected;
    std::optional<QString> playedConnectingForId_;
};

// Rings spreading from the centre, looping; the pointing hand over it.
class WaveAnimationView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLoopMs = 2400;
    static constexpr int kFrameMs = 33;

    explicit WaveAnimationView(QWidget *parent = nullptr);
    // From the first frame, looping without end (frames are drawn only while shown).
    void play();
    bool isPlaying() const { return clock_.isValid(); }
    // Whether frames are being drawn now (only while playing and shown).
    bool isDrawing() const { return timer_.isActive(); }
    // How often play() started it over.
    int plays() const { return plays_; }
    // Stops on the frame `ms` into the loop (pictures of single frames).
    void showFrame(int ms);
    // Where in the loop the frame on screen is, 0 to 1.
    double phase() const;
    // The palette colour the rings are drawn in (its alpha is the rings' own).
    void setColorName(const QString &name);
    const QString &colorName() const { return colorName_; }

    static void paintFrame(QPainter &painter, const QRectF &area, double phase, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    int frozenAt_ = 0;
    int plays_ = 0;
    QString colorName_ = QStringLiteral("ThemeHalo");
};

class DashboardWavesViewController : public QWidget {
    Q_OBJECT
public:
    struct Collaborators {
        std::shared_ptr<DashboardVpn> vpn;                   // the SDK status at "KyrelSDKInitialized"
        std::shared_ptr<platform::UserDefaults> appDefaults; // "AppPreference.onGoingConnectionId"
        platform::NotificationCenter *center = nullptr;      // default centre when null
        static Collaborators standard();
    };
    explicit DashboardWavesViewController(Collaborators collaborators, QWidget *parent = nullptr);

    WaveAnimationView *animationView() const { return animationView_; }
    const WavesPresenter &presenter() const { return presenter_; }
    QSize sizeHint() const override { return QSize(190, 250); }

private:
    void apply(vpn::KyrelConnectionState state, const std::optional<QString> &connectionId);
    void sdkInitialized();
    void onMain(std::function<void()> work);

    Collaborators c_;
    WavesPresenter presenter_;
    WaveAnimationView *animationView_ = nullptr;
    std::vector<platform::ObserverToken> tokens_;
};

// A dashed arc from startPoint to endPoint bulging `altitude` points up.
// Setting isFromDashboard asks for one animated drawing: the line draws
// itself over `duration`, then its dashes march along it without end.
class BezierPathCurveView : public QWidget {
    Q_OBJECT
public:
    // What is on screen since the last request.
    struct Shape {
        QPainterPath path;
        QColor color;
        double thickness = 0;
        QList<double> dashPattern;
        double strokeEnd = 0; // 0 to 1 of the path drawn
        double dashPhase = 0;
        bool marching = false;
        int request = 0; // which request made it, from 1
    };

    explicit BezierPathCurveView(QWidget *parent = nullptr);

    QPointF startPoint;
    QPointF endPoint;
    QColor color = Qt::black;
    double duration = 2.0; // seconds
    double altitude = 20.0;
    double thickness = 3.0;
    QList<double> dashPattern{4.0, 4.0};

    bool isFromDashboard() const { return isFromDashboard_; }
    // True asks for one drawing at the next paint.
    void setIsFromDashboard(bool value);
    const std::optional<Shape> &shape() const { return shape_; }

    // Stops on the frame `ms` after the drawing started (pictures of single frames).
    void showFrame(int ms);

    // The arc as the view builds it.
    static QPainterPath curve(QPointF start, QPointF end, double altitude);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void takeDrawingRequest();
    void startMarching();

    bool isFromDashboard_ = false;
    std::optional<Shape> shape_;
    int requests_ = 0;
    QVariantAnimation *stroke_ = nullptr;
    QVariantAnimation *dash_ = nullptr;
};

} // namespace vorlan::dashboard
