// zelkor-sim: serves the virtual chip.
int main() { return 0; }
