"""A short tour of velmora on the bundled sample data (examples/data)."""
import velmora.version
from velmora.utils.messages.messages import Messages


def main():
    print(f"velmora {velmora.version.__version__}")
    print("A catalogue message:", Messages.get_message("5", message_id="VELMORA0084E"))


if __name__ == "__main__":
    main()
