#pragma once

#include <QString>

// Keeps a secret (the proxy password) out of config.ini in readable form. The stored form is
// "sbx1:" + base64(nonce | ciphertext), sealed with a random per-user key kept in
// $XDG_CONFIG_HOME/zenbrook/secret.key (mode 0600, created on first use).
namespace SecretBox {

// The stored form of plain; empty for an empty secret, and empty when no key can be made (the secret is
// then not stored at all rather than stored readable).
QString Protect(const QString& plain);

// The secret of a stored value. A value without the marker is a plain password written by hand and
// comes back unchanged; a marked value that does not open with this user's key (lost, damaged, replaced
// or refused key) gives empty text, and *opened becomes false.
QString Unprotect(const QString& stored, bool* opened = nullptr);

// Why the key could not be used the last time it was needed, or empty: a key file that other users can
// read is refused (its secrets may be known), one of the wrong size or not a file is left alone.
QString KeyProblem();

bool IsProtected(const QString& stored);

// Where the key lives (for tests and messages).
QString KeyFilePath();

}  // namespace SecretBox
