#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

// Thrown by FileSystem operations that fail; the text names the path and the
// system's reason, never the content.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file operations that private application files need. Synchronous: the
// files involved are tiny.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const QString &path) = 0;
    virtual QByteArray readAll(const QString &path) = 0;
    // Creates (or replaces) path readable and writable by the owner only from
    // the moment it exists, writes content and flushes it to disk.
    virtual void writePrivate(const QString &path, const QByteArray &content) = 0;
    virtual void createFolder(const QString &path) = 0;  // with all parents
    // Replaces an existing target in one step.
    virtual void rename(const QString &from, const QString &to) = 0;
    virtual void remove(const QString &path) = 0;
    virtual std::optional<qint64> length(const QString &path) = 0;
    // An environment variable, none when unset.
    virtual std::optional<QString> environment(const QString &name) = 0;
};

class LocalFileSystem : public FileSystem {
public:
    bool exists(const QString &path) override;
    QByteArray readAll(const QString &path) override;
    void writePrivate(const QString &path, const QByteArray &content) override;
    void createFolder(const QString &path) override;
    void rename(const QString &from, const QString &to) override;
    void remove(const QString &path) override;
    std::optional<qint64> length(const QString &path) override;
    std::optional<QString> environment(const QString &name) override;
};
