#pragma once

#include <QObject>
#include <QString>

#include <functional>

// One run of the updater, without widgets: checks its arguments, downloads
// the release package to "Update.rar" beside the updater, refills
// "mx_update" from it, checks the patcher's publisher signature, ends the
// client by its exact file name (the current user's processes only) and
// runs the patcher, waiting for it. Any failure shows its message through
// the notice seam and ends in the restart step, which starts the client
// again from the updater's folder, so the user always gets a client back.
//
// Created by the updater's form (or a test) on the GUI thread; run() blocks
// in local event loops, so the window keeps painting. Reports progress by
// signals. Never constructs the client's configuration object.
class UpdateRun : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateRun)

public:
    struct Options
    {
        QString folder; // the updater's (and the client's) folder
        QString url; // the package URL
        QString programName; // the client's executable file name
        int stallMs = 3000; // a download that gets no data this long fails
        int endWaitMs = 3000; // how long the client has to end before SIGKILL
    };

    enum class Outcome {
        HandedOver, // the patcher ran and succeeded (or a client runs again)
        Restarted, // a failure; the client was started again
        NothingStarted, // a failure with no client to start
    };

    // Shows a message and returns when the user has read it.
    using Notice = std::function<void(const QString &text)>;

    explicit UpdateRun(const Options &options, QObject *parent = nullptr);

    void setNotice(Notice notice) { m_notice = std::move(notice); }
    Outcome run();

    // The message texts.
    static QString noProgramText();
    static QString noUrlText();
    static QString downloadFailedText(const QString &url, const QString &error);
    static QString unpackFailedText(const QString &error);
    static QString signatureRefusedText(const QString &error);

    // The program name, with the platform's program suffix added when it
    // has no "." (nothing here); empty when it is not a bare file name.
    static QString normalisedProgramName(const QString &name);

signals:
    // The stage label: "下载进度：" or "解压进度：".
    void stageChanged(const QString &label);
    // The bar and the percentage; maximum 0 is a busy bar (size unknown).
    void progressChanged(qint64 value, qint64 maximum, const QString &text);

private:
    bool download();
    bool unpack();
    bool handOver();
    Outcome restart();
    void notify(const QString &text);

    Options m_options;
    QString m_program;
    Notice m_notice;
};
