// The netvoy worker process (placeholder until the engine is in place).
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return 0;
}
