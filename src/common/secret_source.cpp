// secret_source.cpp - reading a login's secret (see secret_source.h).
#include "common/secret_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/settings_file.h"
#include "platform/shell_command.h"

namespace rz {

namespace {

// The first line of a command's output; kSecretOk, or the failure with
// *why (which never holds any of the output).
int FromCommand(const std::string& command, const char* key, int timeoutSeconds, const std::string& label,
                std::string* secret, std::string* why) {
    std::string output;
    int exitStatus = -1;
    int run = plat::RunShellCommand(command, timeoutSeconds * 1000, kMaxSecretOutput, &output, &exitStatus);
    if (run == plat::kShellOk) {
        size_t end = output.find_first_of("\r\n");
        secret->assign(output, 0, end == std::string::npos ? output.size() : end);
    }
    WipeSecret(&output);
    switch (run) {
    case plat::kShellOk:
        if (!secret->empty()) return kSecretOk;
        *why = label + ": " + key + " printed nothing on its first line";
        return kSecretCommandFailed;
    case plat::kShellNotStarted:
        *why = label + ": " + key + " could not be started: " + std::strerror(errno);
        return kSecretCommandFailed;
    case plat::kShellTimedOut:
        *why = label + ": " + key + " did not end within " + std::to_string(timeoutSeconds) +
               " s (command_timeout) and was stopped";
        return kSecretTimedOut;
    default:
        *why = label + ": " + key + " failed (" +
               (exitStatus >= 0 ? "exit status " + std::to_string(exitStatus) : std::string("ended by a signal")) +
               ")";
        return kSecretCommandFailed;
    }
}

}  // namespace

int ReadSecret(const LoginSettings& login, const std::string& label, std::string* secret, std::string* why) {
    secret->clear();
    why->clear();
    if (!login.passwordFile.empty()) {
        std::string error;
        if (ReadPasswordFile(login.passwordFile, secret, &error) == kSettingsOk) return kSecretOk;
        *why = error;  // names the file, as it always did
        return kSecretUnreadable;
    }
    if (!login.passwordCommand.empty())
        return FromCommand(login.passwordCommand, "password_command", login.commandTimeout, label, secret, why);
    if (!login.tokenCommand.empty())
        return FromCommand(login.tokenCommand, "token_command", login.commandTimeout, label, secret, why);
    if (!login.passwordCredential.empty()) {
        const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
        if (folder == nullptr || *folder == 0) {
            *why = label + ": password_credential " + login.passwordCredential +
                   " wants $CREDENTIALS_DIRECTORY (LoadCredential= of the service unit), which is not set";
            return kSecretUnreadable;
        }
        std::string path = folder;
        if (path.back() != '/') path += '/';
        path += login.passwordCredential;
        std::string error;
        if (ReadSecretFile(path, "credential", secret, &error) == kSettingsOk) return kSecretOk;
        *why = label + ": " + error;
        return kSecretUnreadable;
    }
    if (!login.oauth2.provider.empty()) return kSecretOAuth2Login;
    *why = label + " names no password_file, password_command, password_credential, token_command or oauth2_provider";
    return kSecretNone;
}

}  // namespace rz
