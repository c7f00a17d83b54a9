// Kavrel entry point. The window and the command layer come with the desktop shell.
int main() { return 0; }
