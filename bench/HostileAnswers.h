#pragma once

// Answers a hostile catalogue service could send, and a small HTTP server that sends them. The
// server runs in a process of its own so that the client's figures leave its work and memory out.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace HostileAnswers {

struct Case {
    const char* name;
    const char* description;
};

// Every case, in the order bench/run reports them.
const QList<Case>& cases();

bool isCase(const QString& name);

// Serves the case on a free loopback port until the process ends; first prints
// "port P, answer B bytes" on stdout (B: the size of page 1's answer). Returns the exit code.
int serve(const QString& name);

} // namespace HostileAnswers
