// The servant: what a user writes for the Slice interface, unaware of the library.

#ifndef HELLO_I_H
#define HELLO_I_H

#include <Hello.h>

class HelloI : public Demo::Hello
{
public:
    virtual std::string sayHello(const std::string& name, const Ice::Current&) { return "Hello, " + name + "!"; }

    virtual Ice::Int add(Ice::Int a, Ice::Int b, const Ice::Current&) { return a + b; }
};

#endif
