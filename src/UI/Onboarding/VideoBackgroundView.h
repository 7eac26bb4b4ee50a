#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <chrono>

class QMediaPlayer;
class QPainter;
class QVideoSink;

// Holds the latest decoded frame of a video and draws it over a whole area, keeping the video's
// proportions and cropping the overflow, so it fills the window at any size.
class VideoLayerView {
public:
    void setFrame(QImage frame) { m_frame = std::move(frame); }
    bool hasFrame() const { return !m_frame.isNull(); }
    void paint(QPainter& painter, const QRectF& area, double opacity) const;

private:
    QImage m_frame;
};

// A muted, looping background video from the program's resources. A missing file plays nothing
// and shows nothing; the owner paints what stands in for it. The player runs from construction
// until the object is destroyed, paused while nobody can see it (the owner says when): decoding
// a video nobody sees costs a fifth of a processor.
class VideoBackgroundView : public QObject {
    Q_OBJECT
public:
    VideoBackgroundView(const QString& fileName, const QString& fileExtension, const QString& subdirectory,
                        QObject* parent = nullptr);
    ~VideoBackgroundView() override;

    // Call before the application object is made: video frames are then turned into images on
    // the processor. Otherwise Qt's converter sets up an OpenGL context on the main thread for
    // them (on a desktop without a graphics card, a software renderer that takes a third of a
    // second for the first frame and hands back empty images for some frames after it), and
    // leaves that context's thread state behind at exit. Nothing of the program draws with OpenGL.
    static void convertFramesOnTheProcessor();

    bool isPlaying() const { return m_player != nullptr; }
    const VideoLayerView& layer() const { return m_layer; }

    // Pauses the video when it cannot be seen; seen again, it goes on from where it was.
    void setSeen(bool seen);
    bool isPaused() const;
    // How far into the video the player is.
    std::chrono::milliseconds position() const;

Q_SIGNALS:
    void frameChanged();

private:
    void takeFrame(const QVideoFrame& frame);
    void showPendingFrame();

    QMediaPlayer* m_player = nullptr;  // a child; absent when the file is missing
    QVideoSink* m_sink = nullptr;
    QVideoFrame m_pendingFrame;  // received, not yet turned into an image
    VideoLayerView m_layer;
};
