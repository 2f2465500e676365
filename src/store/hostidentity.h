#pragma once

#include <string>

// This machine's name in a store's hosts when none is given.
std::string thisHostName();

// The facts of this machine that the hosts table keeps.
struct MachineFacts
{
    std::string guid;
    std::string osName;
    std::string mac;
    std::string ip;
    std::string rootDevice;
};
MachineFacts machineFacts();
