#pragma once

class MainWindow;

// Registers every platform plugin, in a fixed order, each under its name.
void RegisterGeneratedPlugins(MainWindow* window);
