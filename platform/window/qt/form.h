// A top-level Qt window built from a WindowDefinition: its controls, keys, dragging, closing,
// and the forwarding of its events to WindowEvents. UI thread only.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

// moc cannot parse the control names, which are not ASCII; it needs none of these types.
#ifndef Q_MOC_RUN
#include "platform/window/window.h"
#include "platform/window/window_definition.h"
#endif

class QPushButton;

namespace dd::qt {

class Form final : public QWidget {
    Q_OBJECT

  public:
    // Builds the window and its controls; raises no event.
    Form(const WindowDefinition& definition, WindowEvents& events);
    ~Form() override;

    // The form that exists and has not been released; nullptr when there is none.
    static Form* live();

    // The widget of a control, this for the window itself; nullptr for a control that has
    // no widget (the file dialog) or that the definition does not hold.
    QWidget* control(Control id) const;

    void raiseCreated();
    // Places the window centred on the primary screen, shows it above the others and
    // activates it.
    void showCentred();

    bool alwaysOnTop() const { return m_alwaysOnTop; }
    void setAlwaysOnTop(bool on);
    const std::string& fileName() const { return m_fileName; }
    void setFileName(std::string name) { m_fileName = std::move(name); }

    // Detaches the application's handlers and destroys the window; from then on no handler
    // runs. Safe to call from inside one of its own handlers.
    void release();
    bool released() const { return m_stage == Stage::Released; }

  signals:
    // The form is released or destroyed; emitted once.
    void gone();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The form's life, in order; a stage is never left for an earlier one.
    enum class Stage {
        Open,     // its handlers run
        Closing,  // closed: hidden, its last handler told, its deletion posted
        Released, // handlers detached, gone() emitted; deleted, or deleted once its handler ends
    };
    // Every change of stage, with what it entails, is made here. Entering Released may delete
    // the form: nothing may touch it afterwards.
    void advance(Stage next);

    void addControl(const ControlDefinition& definition, const FontDefinition& labelFont);
    bool handleKey(QKeyEvent* event);
    bool handleKeyRelease(QKeyEvent* event);
    bool beginDrag(QMouseEvent* event);
    bool continueDrag(QMouseEvent* event);
    bool endDrag(QMouseEvent* event);
    void fitOuterSize();
    template <typename Call> void runHandler(Call call);

    WindowEvents* m_events = nullptr;
    std::vector<std::pair<Control, QWidget*>> m_controls;
    std::vector<QWidget*> m_dragHandles;
    QPushButton* m_defaultButton = nullptr;
    // Enter held down answers once. The X server repeats a held key either as presses Qt marks
    // as repeats, or, without detectable auto-repeat, as release and press pairs that share a
    // timestamp, which Qt does not always recognise: both are told apart here.
    bool m_enterDown = false;
    bool m_enterReleased = false;
    quint64 m_enterReleasedAt = 0;
    QSize m_outerSize;
    std::string m_fileName;
    bool m_alwaysOnTop = false;
    // Drag by hand, used when the window system offers no move of its own.
    bool m_dragging = false;
    QPoint m_dragOffset;
    Stage m_stage = Stage::Open;
    // How many application handlers of this form are running; while any is, the form is
    // on the stack and may only be deleted later.
    int m_handlerDepth = 0;
};

} // namespace dd::qt
