/*
 * Records the paths passed to the picture-decode observer, split by whether the decode ran on the
 * constructing thread, for tests to read back.
 */
#pragma once

#include "views/DecodedPhoto.h"

#include <QStringList>
#include <QThread>
#include <mutex>

// Records, while it lives, which photos were decoded on the thread that made it (the window's)
// and which elsewhere.
class CDecodeThreadRecorder {
public:
    CDecodeThreadRecorder()
        : m_windowThread(QThread::currentThread())
    {
        // The observer runs on whichever thread decodes, so both lists are guarded by m_mutex.
        SetPictureDecodeObserver([this](const QString& file) {
            std::lock_guard lock(m_mutex);
            (QThread::currentThread() == m_windowThread ? m_onWindowThread : m_elsewhere) << file;
        });
    }
    // Clearing the observer stops later decodes from calling into a destroyed recorder.
    ~CDecodeThreadRecorder() { SetPictureDecodeObserver({}); }
    CDecodeThreadRecorder(const CDecodeThreadRecorder&) = delete;
    CDecodeThreadRecorder& operator=(const CDecodeThreadRecorder&) = delete;

    QStringList onWindowThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onWindowThread;
    }
    QStringList elsewhere() const
    {
        std::lock_guard lock(m_mutex);
        return m_elsewhere;
    }

private:
    QThread* const m_windowThread;
    mutable std::mutex m_mutex;
    QStringList m_onWindowThread;
    QStringList m_elsewhere;
};
