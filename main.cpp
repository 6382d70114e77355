// TESSAVOX: a text-mode tone player.
int main() { return 0; }
