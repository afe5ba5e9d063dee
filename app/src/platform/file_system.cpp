#include "file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason) {
    throw FileSystemError(QStringLiteral("%1 %2: %3").arg(what, path, reason).toStdString());
}

}  // namespace

bool LocalFileSystem::exists(const QString &path) {
    return QFileInfo::exists(path);
}

QByteArray LocalFileSystem::readAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read"), path, file.errorString());
    return file.readAll();
}

void LocalFileSystem::writePrivate(const QString &path, const QByteArray &content) {
    // The mode is given when the file is created, so the content is never
    // readable by others, not even for a moment. A leftover file of that name
    // would keep its old mode, hence it goes first and NewOnly guards the rest.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(QStringLiteral("Cannot create"), path, file.errorString());
    }
    if (file.write(content) != content.size() || !file.flush())
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    if (::fsync(file.handle()) != 0)
        fail(QStringLiteral("Cannot flush"), path, QString::fromLocal8Bit(std::strerror(errno)));
    file.close();
}

void LocalFileSystem::createFolder(const QString &path) {
    if (!QDir().mkpath(path)) fail(QStringLiteral("Cannot create folder"), path, QString());
}

void LocalFileSystem::rename(const QString &from, const QString &to) {
    // QFile::rename refuses to replace an existing target; POSIX rename swaps
    // it in one step, which is what keeps the target whole at every moment.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("Cannot rename"), from, QString::fromLocal8Bit(std::strerror(errno)));
}

void LocalFileSystem::remove(const QString &path) {
    QFile file(path);
    if (!file.remove()) fail(QStringLiteral("Cannot delete"), path, file.errorString());
}

std::optional<qint64> LocalFileSystem::length(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return info.size();
}

std::optional<QString> LocalFileSystem::environment(const QString &name) {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}
