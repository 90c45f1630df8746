// Entry point (the frame loop arrives with the screens).
int main() {
    return 0;
}
